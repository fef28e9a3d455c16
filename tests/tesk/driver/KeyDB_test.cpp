// The handle-keyed key database as the framework's key maintenance keeps it.
#include "tesk/driver/KeyDB.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "RegistryTestSupport.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/Fb.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Network.h"
#include "tesk/schema/WebService.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/DeviceFb.h"

namespace tesk::driver {
namespace {

using testing::cfgOf;
using testing::KeyedDriver;

// The handle is written as a bare JSON number, so negative values work too: type "t" and handle -1
// give {"meta":{"type":"t","label":"l","handle":-1}}.
std::string withHandle(const std::string& type, int handle) {
    return R"({"meta":{"type":")" + type + R"(","label":"l","handle":)" + std::to_string(handle) + "}}";
}

// Builds a throwaway configuration that serves as a search key. Lookups made with it can match
// only by the handle's value, since it is never the object a document holds.
template <class Cfg>
std::unique_ptr<Cfg> cfgWith(const std::string& type, int handle) {
    return std::unique_ptr<Cfg>(cfgOf<Cfg>(withHandle(type, handle)));
}

// These overloads let the add template pick the right registration method from the document's
// static type, so a further document type needs an overload here as well.
std::string registerIn(KeyedDriver& d, testing::TestNetwork* n) { return d.addNetwork(n); }
std::string registerIn(KeyedDriver& d, testing::TestChannel* c) { return d.addChannel(c); }
std::string registerIn(KeyedDriver& d, testing::TestDevice* v) { return d.addDevice(v); }
std::string registerIn(KeyedDriver& d, testing::TestWebService* w) { return d.addWebService(w); }

// Registers a counted document of class T with that handle; the driver owns it.
template <class T>
T& add(KeyedDriver& d, const std::string& type, int handle) {
    auto* document = new T();
    document->setCfg(cfgOf<typename T::Cfg>(withHandle(type, handle)), true);
    EXPECT_FALSE(registerIn(d, document).empty());
    return *document;
}

// What every driver-owned type does: found by handle, a duplicate handle leaves the holder in
// place and both keep theirs, a new handle is entered on keysUpdated, removal empties it.
template <class T, class Cfg, class Delete>
void checkDriverOwned(const std::string& type, Delete deleteDocument) {
    // Names the document type in every failure message below, as the same checks run for four
    // types.
    SCOPED_TRACE(type);
    // The database is declared before the driver that gets its address, so it is destroyed after
    // the driver and its documents.
    KeyDB db;
    KeyedDriver d(&db);
    T& a = add<T>(d, type, 5);
    T& b = add<T>(d, type, 6);
    EXPECT_EQ(db.find(d, 0, *cfgWith<Cfg>(type, 5)), &a);
    EXPECT_EQ(db.find(d, 0, *cfgWith<Cfg>(type, 6)), &b);
    EXPECT_EQ(db.find(d, 0, *cfgWith<Cfg>(type, 7)), nullptr);
    EXPECT_EQ(db.find(d, 1, *cfgWith<Cfg>(type, 5)), nullptr) << "one key only";
    EXPECT_EQ(db.findByObject(d, 0, *cfgWith<Cfg>(type, 6)), &b);

    // A second document asks for handle 5, which a already holds. Registration still succeeds, but
    // only a can be found under 5.
    T& c = add<T>(d, type, 5);
    EXPECT_EQ(db.find(d, 0, *cfgWith<Cfg>(type, 5)), &a) << "the holder stays";
    EXPECT_EQ(KeyDB::handleOf(*a.getCfg()), 5);
    EXPECT_EQ(KeyDB::handleOf(*c.getCfg()), 5) << "the newcomer keeps its handle until it picks another";
    db.takeOverKey(d, 0, c, a);
    EXPECT_EQ(db.find(d, 0, *cfgWith<Cfg>(type, 5)), &a) << "nor does a take-over displace it";

    // Replacing the configuration is not enough on its own: keysUpdated is the call after which
    // the document is found under its new handle. Document c moves from the contested 5 to the
    // free 8, and a stays at 5.
    c.setCfg(cfgOf<Cfg>(withHandle(type, 8)), true);
    c.keysUpdated();
    EXPECT_EQ(db.find(d, 0, *cfgWith<Cfg>(type, 8)), &c);
    EXPECT_EQ(db.find(d, 0, *cfgWith<Cfg>(type, 5)), &a);

    // Two ways out of the table are checked: deleting the document through its driver, and
    // removing just the table entry of b, which the driver goes on owning. After this call the
    // reference a dangles, so the next lookup uses a fresh key.
    deleteDocument(d, a);
    EXPECT_EQ(db.find(d, 0, *cfgWith<Cfg>(type, 5)), nullptr);
    db.remove(d, b);
    EXPECT_EQ(db.find(d, 0, *cfgWith<Cfg>(type, 6)), nullptr);
}

// Each lambda supplies the delete method of its type, because the driver has a differently named
// one for every document class.
TEST(KeyDB, DriverDocumentsAreFoundByHandleAndNeverLoseItToANewcomer) {
    checkDriverOwned<testing::TestNetwork, schema::Network>(
        "/~/type/network/x", [](KeyedDriver& d, testing::TestNetwork& n) { d.deleteNetwork(&n); });
    checkDriverOwned<testing::TestChannel, schema::Channel>(
        "/~/type/channel/x", [](KeyedDriver& d, testing::TestChannel& c) { d.deleteChannel(&c); });
    checkDriverOwned<testing::TestDevice, schema::Device>(
        "/~/type/dev/x", [](KeyedDriver& d, testing::TestDevice& v) { d.deleteDevice(&v); });
    checkDriverOwned<testing::TestWebService, schema::WebService>(
        "/~/type/ws/x", [](KeyedDriver& d, testing::TestWebService& w) { d.deleteWebService(&w); });
}

// A device with two blocks and, in the first, two datapoints; the handles given.
const char* const kDeviceWithBlocks =
    R"({"meta":{"type":"/~/type/dev/x","label":"v"},"fb":{)"
    R"("a":{"meta":{"type":"/~/type/fb","handle":1},"dp":{"x":{"cfg":{"handle":3},"dat":{}},"y":{"cfg":{"handle":4},"dat":{}}}},)"
    R"("b":{"meta":{"type":"/~/type/fb","handle":2}}}})";

// Search key for a block: only the handle in its meta part is set.
schema::fragment::DeviceFb fbWith(int handle) {
    schema::fragment::DeviceFb fragment;
    fragment.getMeta().setHandle(handle);
    return fragment;
}

// Search key for a datapoint. Its handle lives in the cfg part, whereas a block keeps its handle
// in the meta part.
schema::fragment::DeviceDp dpWith(int handle) {
    schema::fragment::DeviceDp fragment(false);
    fragment.getCfg().setHandle(handle);
    return fragment;
}

// Blocks and datapoints follow another rule than driver documents: the owner passed to find is the
// device, and a take-over does move the handle to the newcomer.
TEST(KeyDB, BlocksAndDatapointsAreKeyedPerDeviceAndTheNewestHolderIsFound) {
    KeyDB db;
    KeyedDriver d(&db);
    auto* x = new testing::TestDevice();
    x->setCfg(cfgOf<schema::Device>(kDeviceWithBlocks), true);
    ASSERT_FALSE(d.addDevice(x).empty());
    // Both devices are read from the same JSON, so handles 1 to 4 occur twice in one driver. A
    // table shared between devices would mix up xa and ya.
    auto* y = new testing::TestDevice();
    y->setCfg(cfgOf<schema::Device>(kDeviceWithBlocks), true);
    ASSERT_FALSE(d.addDevice(y).empty());
    Fb* xa = x->getFbByName("a");
    Fb* ya = y->getFbByName("a");
    ASSERT_NE(xa, nullptr);
    ASSERT_NE(ya, nullptr);

    EXPECT_EQ(db.find(*x, 0, fbWith(1)), xa);
    EXPECT_EQ(db.find(*y, 0, fbWith(1)), ya) << "each device has its own table";
    EXPECT_EQ(db.find(*x, 0, fbWith(2)), x->getFbByName("b"));
    Dp* dx = xa->getDpByName("x");
    Dp* dy = xa->getDpByName("y");
    EXPECT_EQ(db.find(*x, 0, dpWith(3)), dx);
    EXPECT_EQ(db.find(*x, 0, dpWith(4)), dy);
    EXPECT_EQ(db.find(*x, 0, fbWith(-1)), nullptr) << "-1 is no handle";

    // Datapoint y, configured with handle 4, takes over handle 3 from x. From here on a lookup of
    // 3 gives dy, although the configurations still say 3 for dx and 4 for dy.
    db.takeOverKey(*x, 0, *dy, *dx);
    EXPECT_EQ(db.find(*x, 0, dpWith(3)), dy);
    EXPECT_EQ(dx->getHandle(), 3) << "configurations are left as they are";
    EXPECT_EQ(dy->getHandle(), 4);

    // Removal works on one device's table only: handle 1 disappears for x and still leads to ya
    // for y.
    db.remove(*x, *xa);
    EXPECT_EQ(db.find(*x, 0, fbWith(1)), nullptr);
    EXPECT_EQ(db.find(*y, 0, fbWith(1)), ya);

    // A device without a handle of its own leaves its blocks and datapoints entered.
    x->keysUpdated();
    EXPECT_EQ(db.find(*x, 0, fbWith(2)), x->getFbByName("b"));
    // The earlier take-over also survives keysUpdated: handle 3 still leads to dy, not back to the
    // datapoint whose configuration carries a 3.
    EXPECT_EQ(db.find(*x, 0, dpWith(3)), dy);
}

// Both drivers hold a channel with handle 5 in the same database, so the driver passed to find
// must decide which one is returned.
TEST(KeyDB, TwoDriversKeepTheirOwnTablesAndADroppedDriverLeavesNone) {
    KeyDB db;
    KeyedDriver one(&db);
    KeyedDriver two(&db);
    auto& c1 = add<testing::TestChannel>(one, "/~/type/channel/x", 5);
    auto& c2 = add<testing::TestChannel>(two, "/~/type/channel/x", 5);
    auto* v = new testing::TestDevice();
    v->setCfg(cfgOf<schema::Device>(kDeviceWithBlocks), true);
    ASSERT_FALSE(one.addDevice(v).empty());
    const auto five = cfgWith<schema::Channel>("/~/type/channel/x", 5);
    EXPECT_EQ(db.find(one, 0, *five), &c1);
    EXPECT_EQ(db.find(two, 0, *five), &c2);

    // Tables are dropped by the driver's RID. The driver object itself is still alive, so the
    // lookups that follow show that asking for a dropped driver gives null.
    db.dropDriver(one.getRID());
    EXPECT_EQ(db.find(one, 0, *five), nullptr);
    EXPECT_EQ(db.find(*v, 0, fbWith(1)), nullptr) << "its devices' tables went too";
    EXPECT_EQ(db.find(two, 0, *five), &c2);
}

// Only -1 means "no handle". The extremes INT_MIN and INT_MAX are ordinary handles and must be
// found like any other.
TEST(KeyDB, OddHandlesAndCallsDoNoHarm) {
    KeyDB db;
    KeyedDriver d(&db);
    auto& low = add<testing::TestChannel>(d, "/~/type/channel/x", INT_MIN);
    auto& high = add<testing::TestChannel>(d, "/~/type/channel/x", INT_MAX);
    auto& none = add<testing::TestChannel>(d, "/~/type/channel/x", -1);
    EXPECT_EQ(db.find(d, 0, *cfgWith<schema::Channel>("/~/type/channel/x", INT_MIN)), &low);
    EXPECT_EQ(db.find(d, 0, *cfgWith<schema::Channel>("/~/type/channel/x", INT_MAX)), &high);
    EXPECT_EQ(db.find(d, 0, *cfgWith<schema::Channel>("/~/type/channel/x", -1)), nullptr);
    EXPECT_FALSE(db.hasKey(0, *none.getCfg()));
    // A negative key index is answered with false, even for a configuration that does hold a
    // handle.
    EXPECT_FALSE(db.hasKey(-1, *low.getCfg()));

    // Lives on the stack and is never registered with the driver, so each call below meets an
    // object without configuration and without entry. None of them may disturb the entry of low.
    testing::TestChannel stranger;  // never entered, no configuration
    db.remove(d, stranger);
    db.removeByObject(d, stranger);
    db.insert(d, stranger);
    db.takeOverKey(d, 0, stranger, low);
    db.takeOverKey(d, 0, low, stranger);
    // Taking over from itself and inserting twice must leave exactly the same lookup result as
    // before.
    db.takeOverKey(d, 0, low, low);
    db.insert(d, low);
    db.insert(d, low);
    EXPECT_EQ(db.find(d, 0, *cfgWith<schema::Channel>("/~/type/channel/x", INT_MIN)), &low);
    // Dropping an invalid or unknown driver id must leave the tables of d untouched, which the
    // lookup of high confirms.
    db.dropDriver(base::Unique::InvalidRID);
    db.dropDriver(12345678);
    EXPECT_EQ(db.find(d, 0, *cfgWith<schema::Channel>("/~/type/channel/x", INT_MAX)), &high);

    // An object destroyed without leaving the tables is not handed out, nor does it keep its
    // handle from the next holder.
    const auto seven = cfgWith<schema::Channel>("/~/type/channel/x", 7);
    // Held by a unique_ptr and entered directly, without the driver, so that it can be destroyed
    // while its entry is still in the table.
    auto gone = std::make_unique<testing::TestChannel>();
    gone->setCfg(cfgOf<schema::Channel>(withHandle("/~/type/channel/x", 7)), true);
    db.insert(d, *gone);
    EXPECT_EQ(db.find(d, 0, *seven), gone.get());
    gone.reset();
    EXPECT_EQ(db.find(d, 0, *seven), nullptr);
    // Driver documents normally cannot displace the holder of a handle. Finding the new channel
    // under 7 therefore shows that the dead holder no longer counts as one.
    auto& next = add<testing::TestChannel>(d, "/~/type/channel/x", 7);
    EXPECT_EQ(db.find(d, 0, *seven), &next);
}

// The owner kind tells which object must be passed to find and insert: the driver for the four
// document types, the device for blocks and datapoints.
TEST(KeyDB, EveryTypeHasOneKeyOwnedByTheDriverOrTheDevice) {
    KeyDB db;
    EXPECT_EQ(db.toString(0),
              "KeyDB:\n  Network: 1\n  WebService: 1\n  Channel: 1\n  Device:  1\n  Fb:      1\n  Dp:      1\n");
    EXPECT_EQ(db.getOwnerKind(schema::Network()), AbstractKeyDB::OK_Driver);
    EXPECT_EQ(db.getOwnerKind(schema::Channel()), AbstractKeyDB::OK_Driver);
    EXPECT_EQ(db.getOwnerKind(schema::Device()), AbstractKeyDB::OK_Driver);
    EXPECT_EQ(db.getOwnerKind(schema::WebService()), AbstractKeyDB::OK_Driver);
    EXPECT_EQ(db.getOwnerKind(schema::fragment::DeviceFb()), AbstractKeyDB::OK_Device);
    EXPECT_EQ(db.getOwnerKind(schema::fragment::DeviceDp(false)), AbstractKeyDB::OK_Device);
}

}  // namespace
}  // namespace tesk::driver
