// The driver test support of the parent folder, built into this folder's program as well.
#include "../DpTestSupport_testutil.cpp"
#include "../DriverTestSupport_testutil.cpp"
#include "../RegistryTestSupport_testutil.cpp"
