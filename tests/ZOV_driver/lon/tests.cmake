# The LON room's helpers live in the plug-in library.
target_link_libraries(${TEST_TARGET} PRIVATE ZOV_driver)
