# The end-to-end tests run the real runner with the test plug-ins against a real broker.
include(${CMAKE_CURRENT_LIST_DIR}/../plugin/plugin.cmake)
add_dependencies(${TEST_TARGET} runner echo_driver bus_driver)
target_link_libraries(${TEST_TARGET} PRIVATE PkgConfig::MOSQUITTOPP PkgConfig::SQLITE3)
# The main job: the runner with the LON driver plug-in.
if(TARGET ZOV_driver)
  add_dependencies(${TEST_TARGET} ZOV_driver)
endif()
