# The bus driver plug-in through the real runner and a real broker; the runner helpers are those
# of the echo plug-in's end-to-end tests.
include(${CMAKE_CURRENT_LIST_DIR}/../plugin/plugin.cmake)
add_dependencies(${TEST_TARGET} runner bus_driver)
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/runner/e2e/E2eSupport_testutil.cpp)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/runner/e2e)
target_link_libraries(${TEST_TARGET} PRIVATE PkgConfig::MOSQUITTOPP)
# Long enough to run in parts side by side.
set(TESK_TEST_SHARDS 2)
# The bus road through the real runner also runs under ThreadSanitizer.
if(TESK_SANITIZE STREQUAL "thread")
  tesk_add_concurrency_run(runner_bus_road ${TEST_TARGET} ${dir} "*")
endif()
