# The end-to-end tests run the real runner with the test plug-ins against a real broker.
include(${CMAKE_CURRENT_LIST_DIR}/../plugin/plugin.cmake)
add_dependencies(${TEST_TARGET} runner echo_driver bus_driver)
target_link_libraries(${TEST_TARGET} PRIVATE PkgConfig::MOSQUITTOPP PkgConfig::SQLITE3)
# The main job: the runner with the LON driver plug-in.
if(TARGET ZOV_driver)
  add_dependencies(${TEST_TARGET} ZOV_driver lonsim)
endif()
# Each case starts runners and brokers of its own: run the program in parts side by side.
set(TESK_TEST_SHARDS 4)
# The LON value road through the real runner also runs under ThreadSanitizer.
if(TESK_SANITIZE STREQUAL "thread")
  tesk_add_concurrency_run(runner_e2e_lon_road ${TEST_TARGET} ${dir} "RunnerLonDriver*")
  # Ctrl-C while the mute devices' exchanges are out.
  tesk_add_concurrency_run(runner_e2e_lon_mute ${TEST_TARGET} ${dir} "RunnerLonMuteDevices*")
endif()
