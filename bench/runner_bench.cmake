# The runner round trip over a real broker: the e2e support code (broker, child processes, MQTT
# clients), and the runner and echo plug-in built first.
target_sources(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/runner/e2e/E2eSupport_testutil.cpp)
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/runner/e2e)
target_compile_definitions(${BENCH_TARGET} PRIVATE TESK_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(${BENCH_TARGET} PRIVATE PkgConfig::MOSQUITTOPP)
include(${CMAKE_SOURCE_DIR}/tests/runner/plugin/plugin.cmake)
add_dependencies(${BENCH_TARGET} runner echo_driver)
