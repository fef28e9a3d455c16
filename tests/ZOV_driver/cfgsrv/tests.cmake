# The served-channel tests bind 1629 and put their router peers on 1628 of 127.0.0.2 and up;
# router devices made from registrations start their IP-852 channels on the default port.
set(TESK_TEST_RESOURCE_LOCK "lon_ip_1628;lon_ip_1629")
# The configuration-server engine lives in the plug-in library.
target_link_libraries(${TEST_TARGET} PRIVATE ZOV_driver)
# The driver-side tests reuse the LON device fixture.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/ZOV_driver/device/LonDeviceTest_testutil.cpp)
target_include_directories(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/ZOV_driver/device)
# The served-channel tests take minutes one after the other: run them in parts side by side.
set(TESK_TEST_SHARDS 4)
