# The links live in the plug-in library; the benchmark builds its devices in the served
# channel's test world.
target_link_libraries(${BENCH_TARGET} PRIVATE ZOV_driver)
target_sources(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/ZOV_driver/cfgsrv/ServedChannelWorld_testutil.cpp)
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/ZOV_driver/cfgsrv ${CMAKE_SOURCE_DIR}/tests)
