# The LON driver core lives in the plug-in library.
target_link_libraries(${BENCH_TARGET} PRIVATE ZOV_driver)
