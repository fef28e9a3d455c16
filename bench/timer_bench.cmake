# Boost.Asio is header-only; its io_context thread needs Threads.
target_link_libraries(${BENCH_TARGET} PRIVATE Threads::Threads)
