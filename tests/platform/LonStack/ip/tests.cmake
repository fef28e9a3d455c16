# The LonTalk/IP packet classes live in the stack stand-in.
target_link_libraries(${TEST_TARGET} PRIVATE LonStack)
