target_link_libraries(${FUZZ_TARGET} PRIVATE LonStack)
