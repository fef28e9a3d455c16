# The engine, the host node as the peer and the stand-in stack's simulated network.
target_link_libraries(${BENCH_TARGET} PRIVATE ZOV_driver LonStack)
