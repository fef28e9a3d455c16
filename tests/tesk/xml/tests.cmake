# The tests name expat's own error codes and texts.
target_link_libraries(${TEST_TARGET} PRIVATE EXPAT::EXPAT)
