target_link_libraries(${FUZZ_TARGET} PRIVATE ZOV_driver LonStack)
