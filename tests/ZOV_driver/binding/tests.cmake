# The binding tables' tests link the plug-in library and the stack stand-in.
target_link_libraries(${TEST_TARGET} PRIVATE ZOV_driver LonStack)
