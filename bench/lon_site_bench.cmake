# The LON driver through the runner over a real broker on a site-sized network: the e2e support
# code (broker, child processes, MQTT clients, the LON world), and the runner, the plug-in and
# lonsim built first; the stand-in's description reader in this process beside it.
target_sources(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/runner/e2e/E2eSupport_testutil.cpp
                                       ${CMAKE_SOURCE_DIR}/tests/runner/e2e/LonWorld_testutil.cpp)
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/runner/e2e)
target_compile_definitions(${BENCH_TARGET} PRIVATE TESK_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                                   TESK_TEST_DIR="${CMAKE_SOURCE_DIR}/tests/runner/e2e")
target_link_libraries(${BENCH_TARGET} PRIVATE PkgConfig::MOSQUITTOPP LonStack)
add_dependencies(${BENCH_TARGET} runner ZOV_driver lonsim)
