# The LON device's tests link the plug-in library itself.
target_link_libraries(${TEST_TARGET} PRIVATE ZOV_driver)
