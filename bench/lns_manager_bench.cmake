# The LNS database manager over the object-server stand-in.
target_link_libraries(${BENCH_TARGET} PRIVATE ZOV_driver LnsObjectServer)
