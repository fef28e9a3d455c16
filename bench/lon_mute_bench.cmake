# The LON driver through the runner over a real broker with devices that never answer: the e2e
# support code (broker, child processes, MQTT clients), and the runner, the plug-in and lonsim
# built first; the driver in this process beside it.
target_sources(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/runner/e2e/E2eSupport_testutil.cpp
                                       ${CMAKE_SOURCE_DIR}/tests/runner/e2e/LonWorld_testutil.cpp)
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/runner/e2e)
target_compile_definitions(${BENCH_TARGET} PRIVATE TESK_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                                   TESK_TEST_DIR="${CMAKE_SOURCE_DIR}/tests/runner/e2e")
target_link_libraries(${BENCH_TARGET} PRIVATE PkgConfig::MOSQUITTOPP ZOV_driver)
add_dependencies(${BENCH_TARGET} runner ZOV_driver lonsim)
