# The stand-in under test, and SQLite to read its file directly.
target_link_libraries(${TEST_TARGET} PRIVATE tesk_db PkgConfig::SQLITE3)
