# The LON driver core lives in the plug-in library.
target_link_libraries(${TEST_TARGET} PRIVATE ZOV_driver)
# The device start tests run the local network interface on the default LonTalk/IP port.
set(TESK_TEST_RESOURCE_LOCK lon_ip_1628)
# Its programs are the longest of the suite: run them in parts side by side.
set(TESK_TEST_SHARDS 6)
