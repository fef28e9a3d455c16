# The echo driver plug-in: built once, into the lib folder where the runner finds plug-ins.
if(NOT TARGET echo_driver)
  add_library(echo_driver MODULE ${CMAKE_CURRENT_LIST_DIR}/EchoDriver.cpp)
  tesk_warnings(echo_driver)
  target_link_libraries(echo_driver PRIVATE tesk tesk_db)
  set_target_properties(echo_driver PROPERTIES PREFIX "")
endif()
