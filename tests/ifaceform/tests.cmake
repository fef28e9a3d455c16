# The converter's tests link the converter (and through it the type library).
target_link_libraries(${TEST_TARGET} PRIVATE ifaceform)
