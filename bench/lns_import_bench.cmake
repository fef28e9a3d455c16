# The LNS import through the scripted database manager of the tests into a real LON driver.
target_sources(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/ZOV_driver/lns/LnsFake_testutil.cpp)
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/ZOV_driver/lns)
target_link_libraries(${BENCH_TARGET} PRIVATE ZOV_driver)
target_compile_definitions(${BENCH_TARGET} PRIVATE TESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
