# The LON channel and network documents live in the plug-in library.
target_link_libraries(${TEST_TARGET} PRIVATE ZOV_driver LonStack)
# Long enough to run in parts side by side.
set(TESK_TEST_SHARDS 2)
