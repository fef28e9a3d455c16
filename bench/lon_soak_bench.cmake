# The LON write road for a given time: the e2e support code (broker, child processes, MQTT
# clients), the runner, the LON driver and the stand-in's control tool built first.
target_sources(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/runner/e2e/E2eSupport_testutil.cpp)
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/runner/e2e ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(${BENCH_TARGET} PRIVATE TESK_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(${BENCH_TARGET} PRIVATE PkgConfig::MOSQUITTOPP)
add_dependencies(${BENCH_TARGET} runner)
if(TARGET ZOV_driver)
  add_dependencies(${BENCH_TARGET} ZOV_driver)
endif()
