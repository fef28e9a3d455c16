# The raw-expat baseline calls expat directly.
target_link_libraries(${BENCH_TARGET} PRIVATE EXPAT::EXPAT)
