# The test plug-ins, built once, into the lib folder where the runner finds plug-ins: the echo
# driver answers every request itself; the bus driver is the framework's own with a scripted bus.
if(NOT TARGET echo_driver)
  add_library(echo_driver MODULE ${CMAKE_CURRENT_LIST_DIR}/EchoDriver.cpp)
  tesk_warnings(echo_driver)
  target_link_libraries(echo_driver PRIVATE tesk tesk_db)
  set_target_properties(echo_driver PROPERTIES PREFIX "")
endif()
if(NOT TARGET bus_driver)
  add_library(bus_driver MODULE ${CMAKE_CURRENT_LIST_DIR}/BusDriver.cpp)
  tesk_warnings(bus_driver)
  target_link_libraries(bus_driver PRIVATE tesk tesk_db Threads::Threads)
  set_target_properties(bus_driver PROPERTIES PREFIX "")
endif()
