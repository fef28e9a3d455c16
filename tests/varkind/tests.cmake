# The type library's tests link the library itself.
target_link_libraries(${TEST_TARGET} PRIVATE varkind)
