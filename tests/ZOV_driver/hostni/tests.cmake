# The host network interface and the application download, against the stand-in stack.
target_link_libraries(${TEST_TARGET} PRIVATE ZOV_driver LonStack)
