# The LNS import lives in the plug-in library.
target_link_libraries(${TEST_TARGET} PRIVATE ZOV_driver)
target_compile_definitions(${TEST_TARGET} PRIVATE TESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# Each import runs a whole driver: run the program in parts side by side.
set(TESK_TEST_SHARDS 4)
