# The description loader of the object-server stand-in, and the database manager over it.
target_link_libraries(${FUZZ_TARGET} PRIVATE ZOV_driver LnsObjectServer)
