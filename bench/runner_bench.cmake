# The runner round trip over a real broker: the e2e support code (broker, child processes, MQTT
# clients) and the bus tests' platform, and the runner and plug-ins built first.
target_sources(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/runner/e2e/E2eSupport_testutil.cpp
                                       ${CMAKE_SOURCE_DIR}/tests/runner/bus/BusDriverSupport_testutil.cpp)
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/runner/e2e
                                                   ${CMAKE_SOURCE_DIR}/tests/runner/bus)
target_compile_definitions(${BENCH_TARGET} PRIVATE TESK_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(${BENCH_TARGET} PRIVATE PkgConfig::MOSQUITTOPP)
include(${CMAKE_SOURCE_DIR}/tests/runner/plugin/plugin.cmake)
add_dependencies(${BENCH_TARGET} runner echo_driver bus_driver)
