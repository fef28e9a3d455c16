# The LNS import lives in the plug-in library.
target_link_libraries(${TEST_TARGET} PRIVATE ZOV_driver)
