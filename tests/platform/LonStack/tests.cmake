target_link_libraries(${TEST_TARGET} PRIVATE LonStack)
add_dependencies(${TEST_TARGET} lonsim)
