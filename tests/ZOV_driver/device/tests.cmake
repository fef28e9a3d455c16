# The LON device's tests link the plug-in library itself; the datapoint's tests run on the LON
# driver with the core tests' fixture.
target_link_libraries(${TEST_TARGET} PRIVATE ZOV_driver LonStack)
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/ZOV_driver/core/CoreTestSupport_testutil.cpp)
# Long enough to run in parts side by side.
set(TESK_TEST_SHARDS 3)
