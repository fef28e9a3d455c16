# The runner's parts, linked as the program links them.
target_link_libraries(${TEST_TARGET} PRIVATE runner_core)
