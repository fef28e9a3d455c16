# The commissioning task against the stand-in stack's simulated network.
target_link_libraries(${TEST_TARGET} PRIVATE ZOV_driver LonStack)
