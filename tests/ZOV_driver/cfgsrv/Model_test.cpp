/*
 * Tests the channel's data model: saving and loading it, looking up routers, building the
 * membership packet, and deriving each router's status and addresses. The save and load helpers
 * run the channel's Serialize over an in-memory file, so tests can compare, cut or patch the saved
 * bytes. Other helpers build channels by linking routers and NAT devices by hand, and those links
 * have to agree with each other. The last test covers a counter that judges failures per time
 * window.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZOV_driver/support/CArchive.h"
#include "ZOV_driver/support/CFile.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipConfigServer.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CLtipNATDevice.h"
#include "ZOV_driver/cfgsrv/FailHandler.h"
#include "platform/LonStack/ip/LtIpChanMembers.h"

using namespace tesk::lon_ltip_config_server;

namespace {

// Serialize works in both directions, and the archive's flag decides which. True stores here and
// false reads in load().
std::string save(CLtipChannel& channel) {
    CFile file;
    CArchive ar(&file, true);
    channel.Serialize(ar);
    EXPECT_EQ(CLtipChannel::kSchema, ar.GetSchema());
    return file.data();
}

// Reports no result of its own, so tests on damaged data have to look at what ended up in the
// channel.
void load(CLtipChannel& channel, const std::string& bytes) {
    CFile file;
    file.assign(bytes);
    CArchive ar(&file, false);
    channel.Serialize(ar);
}

// Addresses are plain numbers with the first octet on top, so 0x0A000005 is 10.0.0.5.
CLtipDev* addRouter(CLtipChannel& c, uint32_t ip, uint16_t port, const char* name = "") {
    auto* dev = new CLtipDev(&c);
    dev->m_dwIpAddress = ip;
    dev->m_wPort = port;
    dev->m_strName = name;
    c.m_devices.append(dev);
    return dev;
}

// A router behind a NAT device is linked three ways: in the channel's list, in the NAT device's
// list and by its own pointer to that device. Lookups and removal rely on all three, so a test
// must not set only some of them.
CLtipDev* addBehindNat(CLtipChannel& c, CLtipNATDevice* nat, uint32_t ip, uint16_t port) {
    CLtipDev* dev = addRouter(c, ip, port);
    dev->m_pNatDev = nat;
    nat->m_devices.append(dev);
    return dev;
}

CLtipNATDevice* addNat(CLtipChannel& c, uint32_t ip, const char* key) {
    auto* nat = new CLtipNATDevice(&c);
    nat->m_dwIpAddress = ip;
    nat->m_strName2 = key;
    c.m_natDevices.push_back(nat);
    return nat;
}

// A channel with every kind of entry: its server entry behind a NAT device, one router
// behind that device and one reached directly with a stored routing packet of type 3.
struct FullChannel {
    CLtipChannel c;
    CLtipNATDevice* nat;
    CLtipDev* hidden;
    CLtipDev* direct;
    // The NAT device comes first, since both the server entry and the hidden router point to it.
    // Most fields get distinctive values, so one that is lost or swapped on the way through the
    // archive can be noticed.
    FullChannel() {
        c.m_strName = "ch";
        c.m_strDescription = "This could be your channel";
        c.m_dwIpAddress = 0x0A000001;
        c.m_wPort = 1629;
        c.m_iChannelTimeout = 1500;
        c.m_bAuthentication = 1;
        // Bytes 1 to 16 are all different, so a shifted or shortened key would not compare equal.
        for (int i = 0; i < 16; ++i) c.m_authKey[i] = static_cast<uint8_t>(i + 1);
        c.m_bStandardMode = 1;
        c.m_perf.m_iBandwidth = 777;
        c.m_secondPacket = {1, 2, 3};
        nat = addNat(c, 0x0B000001, "nat-key");
        c.m_pConfigServer = new CLtipConfigServer(&c, nat);
        c.m_pConfigServer->m_iNodeKind = 7;
        hidden = addBehindNat(c, nat, 0xC0A80002, 1628);
        hidden->m_strName = "hidden";
        direct = addRouter(c, 0x0A000005, 1628, "direct");
        direct->m_routingPacket = {9, 9, 9, 9};
        direct->m_iRouterType = 3;
        // A negative time shows that the sign survives the archive.
        direct->m_tRegistration = CTime(-5);
        direct->m_strTimeZone = "CET";
        direct->m_bOwnPerf = 1;
        direct->m_perf.m_iEscrowTime = 33;
        direct->m_regPacket = std::vector<uint8_t>(60, 0x55);
    }
};

}  // namespace

TEST(SavedConfigurationTest, EmptyChannelEndsInZeroFlagAndCounts) {
    CLtipChannel empty;
    const std::string bytes = save(empty);
    // Stops the test before size() - 12 could wrap around on a shorter string.
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(std::string(12, '\0'), bytes.substr(bytes.size() - 12));
    CLtipChannel back;
    load(back, bytes);
    // Saving the loaded channel again compares every stored field at once, including those that no
    // test names.
    EXPECT_EQ(bytes, save(back));
    EXPECT_EQ(0, back.m_devices.size());
    EXPECT_EQ(nullptr, back.m_pConfigServer);
}

// The hidden router can be reached through the channel's list and through the NAT device's list.
// The checks make sure that loading yields one object in both lists, not two copies.
TEST(SavedConfigurationTest, RoundTripKeepsStructureAndStoresNatRoutersOnce) {
    FullChannel full;
    const std::string first = save(full.c);
    CLtipChannel back;
    load(back, first);

    EXPECT_STREQ("ch", back.m_strName.c_str());
    EXPECT_EQ(1629, back.m_wPort);
    EXPECT_EQ(0, memcmp(full.c.m_authKey, back.m_authKey, 16));
    EXPECT_EQ(777, back.m_perf.m_iBandwidth);
    // This channel is not in compatible mode. A channel that is gets 40 instead, as a later test
    // shows.
    EXPECT_EQ(256, back.m_iMaxMembers);
    EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), back.m_secondPacket);
    ASSERT_EQ(1u, back.m_natDevices.size());
    CLtipNATDevice* nat = back.m_natDevices.front();
    EXPECT_STREQ("nat-key", nat->m_strName2.c_str());
    ASSERT_NE(nullptr, back.m_pConfigServer);
    // Compares pointers, so the server entry must refer to the very NAT device that was loaded
    // into the list.
    EXPECT_EQ(nat, back.m_pConfigServer->m_pNatDev);
    EXPECT_EQ(7, back.m_pConfigServer->m_iNodeKind);
    ASSERT_EQ(2, back.m_devices.size());
    ASSERT_EQ(1, nat->m_devices.size());
    CLtipDev* hidden = nat->m_devices.at(0);
    EXPECT_TRUE(back.m_devices.contains(hidden));
    EXPECT_EQ(nat, hidden->m_pNatDev);
    // Loaded routers must point to the channel they were read into, not to the one that was saved.
    EXPECT_EQ(&back, hidden->m_pChannel);
    EXPECT_EQ(0, back.m_notify.size());
    CLtipDev* direct = back.FindDevByName("direct", nullptr);
    ASSERT_NE(nullptr, direct);
    // The type goes in as 3 and comes back as 12, so a load can change a value. The byte
    // comparison below is therefore between the second and third saves, not with the first.
    EXPECT_EQ(12, direct->m_iRouterType);
    EXPECT_EQ(std::vector<uint8_t>(4, 9), direct->m_routingPacket);
    EXPECT_EQ(-5, direct->m_tRegistration.GetTime());
    EXPECT_STREQ("CET", direct->m_strTimeZone.c_str());
    EXPECT_EQ(33, direct->m_perf.m_iEscrowTime);
    EXPECT_EQ(60u, direct->m_regPacket.size());

    // Saving what was read, and reading that, neither multiplies nor loses anything.
    const std::string second = save(back);
    CLtipChannel again;
    load(again, second);
    EXPECT_EQ(second, save(again));
    EXPECT_EQ(2, again.m_devices.size());
}

TEST(SavedConfigurationTest, CompatibleModeLimitsMembers) {
    CLtipChannel c;
    c.m_bCompatibleMode = 1;
    CLtipChannel back;
    load(back, save(c));
    EXPECT_EQ(40, back.m_iMaxMembers);
}

TEST(SavedConfigurationTest, ReservedPerformanceWordIsIgnored) {
    CLtipChannel c;
    c.m_perf.m_iAggregationTime = 21;
    std::string bytes = save(c);
    // The performance record sits right before the flag (4) and the two counts (8).
    const size_t reserved = bytes.size() - 12 - 40;
    bytes.replace(reserved, 4, "\x7f\x7f\x7f\x7f");
    CLtipChannel back;
    load(back, bytes);
    // The value set above still reads correctly, so the altered word has not shifted the fields
    // after it. The next two checks cover fields this test never set, which must keep their
    // defaults.
    EXPECT_EQ(21, back.m_perf.m_iAggregationTime);
    EXPECT_EQ(1, back.m_perf.m_bAggregation);
    EXPECT_EQ(64, back.m_perf.m_iEscrowTime);
}

// Cuts the file at every possible length, from empty to one byte short, so each field is at some
// point the one that breaks off.
TEST(SavedConfigurationTest, EveryTruncationReadsSafely) {
    FullChannel full;
    const std::string bytes = save(full.c);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        CLtipChannel back;
        back.m_strName = "unchanged";
        load(back, bytes.substr(0, cut));
        // With fewer than 8 bytes nothing may be assigned, so the name set beforehand has to
        // survive.
        if (cut < 8) {
            EXPECT_STREQ("unchanged", back.m_strName.c_str()) << cut;
        }
        // The full channel has two routers, so a cut file must never produce more than that.
        EXPECT_LE(back.m_devices.size(), 2) << cut;
    }
}

TEST(SavedConfigurationTest, AbsurdCountsAndLengthsAreBoundedByTheData) {
    CLtipChannel c;
    std::string bytes = save(c);
    // The last four bytes are the router count, lowest byte first, so this pattern reads as
    // 0x7fffffff. Loading has to stop at the end of the data instead of trusting the count.
    bytes.replace(bytes.size() - 4, 4, "\xff\xff\xff\x7f");  // two billion routers, no data
    CLtipChannel back;
    load(back, bytes);
    EXPECT_EQ(0, back.m_devices.size());

    CLtipChannel withPacket;
    withPacket.m_membersPacket = {1, 2};
    std::string p = save(withPacket);
    const size_t at = p.find(std::string("\x02\x00\x00\x00\x01\x02", 6));
    ASSERT_NE(std::string::npos, at);
    p.replace(at, 4, "\x00\x00\x00\x70");  // a length far beyond the file
    CLtipChannel back2;
    load(back2, p);
    EXPECT_TRUE(back2.m_membersPacket.empty());
}

TEST(ChannelModelTest, UniqueNamesAndLookups) {
    CLtipChannel c;
    addRouter(c, 1, 10, "R");
    CLtipDev* r1 = addRouter(c, 2, 10, "R(1)");
    // R and R(1) are both taken, so the first free number is 2. S is not taken and comes back
    // unchanged.
    EXPECT_STREQ("R(2)", c.MakeUniqueName("R").c_str());
    EXPECT_STREQ("S", c.MakeUniqueName("S").c_str());
    // The second argument is left out of the search, so a router does not collide with its own
    // name.
    EXPECT_EQ(nullptr, c.FindDevByName("R(1)", r1));
    r1->m_iDeviceId = 42;
    EXPECT_EQ(r1, c.FindDevById(42));
    const uint8_t empty[6] = {};
    const uint8_t nid[6] = {0x80, 0, 0, 0, 0, 1};
    EXPECT_EQ(nullptr, c.FindDevByUniqueId(empty));  // routers without one never match
    memcpy(r1->m_neuronId, nid, 6);
    EXPECT_EQ(r1, c.FindDevByUniqueId(nid));
    EXPECT_EQ(r1, c.FindDevByIPAddrAndPort(2, 10));
    EXPECT_EQ(nullptr, c.FindDevByIPAddrAndPort(2, 11));
}

// Two routers sharing an address are ambiguous in extended-NAT mode, while standard mode accepts
// the first. Behind a NAT device, its public address identifies a router only while exactly one
// enabled router is there.
TEST(ChannelModelTest, FindByAddressAcrossModesAndNat) {
    CLtipChannel c;  // extended-NAT mode
    addRouter(c, 5, 1628);
    addRouter(c, 5, 1629);
    EXPECT_EQ(nullptr, c.FindDevByIPAddr(5, true, true));  // ambiguous
    c.m_bStandardMode = 1;
    EXPECT_NE(nullptr, c.FindDevByIPAddr(5, true, true));  // first one at once

    CLtipChannel n;
    CLtipNATDevice* nat = addNat(n, 0x0B000001, "");
    CLtipDev* only = addBehindNat(n, nat, 0xC0A80001, 1628);
    EXPECT_EQ(only, n.FindDevByIPAddr(0x0B000001, true, false));
    CLtipDev* second = addBehindNat(n, nat, 0xC0A80002, 1628);
    EXPECT_EQ(nullptr, n.FindDevByIPAddr(0x0B000001, true, false));  // two enabled behind it
    second->m_bDisabled = 1;
    EXPECT_EQ(only, n.FindDevByIPAddr(0x0B000001, true, false));
    EXPECT_EQ(only, n.FindDevByIPAddrAndPortViaNat(0x0B000001, 1628, nullptr));
    // With the NAT device given, the router's private address is compared. The router is found
    // although it was disabled above.
    EXPECT_EQ(second, n.FindDevByIPAddrAndPortViaNat(0xC0A80002, 1628, nat));
    EXPECT_EQ(nat, n.FindNatDev(0x0B000001, "", nullptr));
    // The last argument excludes a device from the search, and here it is the only candidate.
    EXPECT_EQ(nullptr, n.FindNatDev(0x0B000001, "", nat));
    EXPECT_EQ(1, nat->CountEnabled());
}

// Removes one router through the NAT device and the other through the channel. Either way it must
// vanish from both lists, because an entry left in one would still point to a router that is gone.
TEST(ChannelModelTest, RemovingRouterBehindNatLeavesBothLists) {
    CLtipChannel c;
    CLtipNATDevice* nat = addNat(c, 9, "");
    CLtipDev* first = addBehindNat(c, nat, 1, 1628);
    CLtipDev* second = addBehindNat(c, nat, 2, 1628);
    // Also places the router in the notification list, which removal has to clean up too.
    c.m_notify.append(first);
    EXPECT_EQ(1, nat->RemoveDev(first, true));
    EXPECT_EQ(1, c.m_devices.size());
    EXPECT_EQ(0, c.m_notify.size());
    EXPECT_EQ(second, c.m_devices.at(0));
    EXPECT_EQ(1, c.m_bChanged);
    // Cleared so that the second removal has to raise the flag itself.
    c.m_bChanged = 0;
    EXPECT_EQ(1, c.RemoveDev(second));
    EXPECT_EQ(0, nat->m_devices.size());  // a deleted router does not linger behind its NAT device
    EXPECT_EQ(0, c.m_devices.size());
    EXPECT_EQ(1, c.m_bChanged);
}

// Of the three routers only the first is listed, since one is disabled and one has no address. A
// rebuild without changes must return the same bytes and the same stamp.
TEST(ChannelModelTest, MembershipPacketKeptUntilRoutersChange) {
    CLtipChannel c;
    c.m_dwIpAddress = 0x0A000001;
    CLtipDev* a = addRouter(c, 0x0A000002, 1628);
    CLtipDev* off = addRouter(c, 0x0A000003, 1628);
    off->m_bDisabled = 1;
    addRouter(c, 0, 1628);  // not registered
    c.BuildMembersPacket();
    ASSERT_FALSE(c.m_membersPacket.empty());
    const auto firstPacket = c.m_membersPacket;
    const uint32_t firstStamp = c.m_dwMembershipDateTime;
    LtIpChanMembers m;
    ASSERT_NE(0, m.parse(firstPacket.data(), static_cast<int>(firstPacket.size())));
    ASSERT_EQ(1u, m.m_members.size());
    EXPECT_EQ(1u, m.m_members[0].dateTime);  // a router without a date-time carries 1
    EXPECT_EQ(firstStamp, m.m_dateTime);
    EXPECT_EQ(1, a->m_bMembershipListed);
    EXPECT_TRUE(m.m_bExtHdr);

    c.BuildMembersPacket();
    EXPECT_EQ(firstPacket, c.m_membersPacket);
    EXPECT_EQ(firstStamp, c.m_dwMembershipDateTime);

    // Moves the stamp ahead of the clock and drops the packet to force a rebuild. The new stamp
    // must still be greater than the old one, so it cannot simply be the current time.
    c.m_dwMembershipDateTime += 100000;  // as if the clock went back since
    c.m_membersPacket.clear();
    const uint32_t future = c.m_dwMembershipDateTime;
    addRouter(c, 0x0A000004, 1628);
    c.BuildMembersPacket();
    EXPECT_GT(c.m_dwMembershipDateTime, future);

    CLtipChannel none;
    // A leftover packet must be cleared when the channel has no routers, not kept.
    none.m_membersPacket = {1};
    none.BuildMembersPacket();
    EXPECT_TRUE(none.m_membersPacket.empty());
}

TEST(RouterModelTest, StatusBits) {
    // Several cases set two conditions at once to fix which one wins. A pending transaction beats
    // being in service and gives 8, not 1, and disabled beats a time-out and gives 32, not 4.
    struct Case {
        const char* name;
        void (*setup)(CLtipDev&, CLtipNATDevice&);
        int32_t bits;
    } cases[] = {
        {"in service", [](CLtipDev& d, CLtipNATDevice&) { d.m_bInService = 1; }, 1},
        {"no address", [](CLtipDev& d, CLtipNATDevice&) { d.m_dwIpAddress = 0; }, 2},
        {"direct, not in service", [](CLtipDev&, CLtipNATDevice&) {}, 8},
        {"behind an unknown NAT", [](CLtipDev& d, CLtipNATDevice& n) { d.m_pNatDev = &n; n.m_dwIpAddress = 0; }, 2},
        {"behind a known NAT", [](CLtipDev& d, CLtipNATDevice& n) { d.m_pNatDev = &n; n.m_dwIpAddress = 7; }, 8},
        {"transaction pending", [](CLtipDev& d, CLtipNATDevice&) { d.m_bInService = 1; d.m_bTransPending = 1; }, 8},
        {"time-out", [](CLtipDev& d, CLtipNATDevice&) { d.m_iLastError = 500; }, 4},
        {"out of service", [](CLtipDev& d, CLtipNATDevice&) { d.m_iLastError = 391; }, 8},
        {"maintenance", [](CLtipDev& d, CLtipNATDevice&) { d.m_iLastError = 375; }, 64},
        {"not responding", [](CLtipDev& d, CLtipNATDevice&) { d.m_iLastError = 502; }, 16},
        {"disabled", [](CLtipDev& d, CLtipNATDevice&) { d.m_bDisabled = 1; d.m_iLastError = 500; }, 32},
        {"needs compatible mode", [](CLtipDev& d, CLtipNATDevice&) { d.m_iSupportedVersion = 1; d.m_bInService = 1; }, 32},
    };
    for (const auto& c : cases) {
        CLtipChannel channel;
        // Declared before dev, so it outlives the router that some cases point at it.
        CLtipNATDevice nat(&channel);
        CLtipDev dev(&channel);
        // A valid address is the starting point, since address 0 is a status of its own and would
        // give 2.
        dev.m_dwIpAddress = 0x0A000002;
        c.setup(dev, nat);
        EXPECT_EQ(c.bits, dev.GetStatus()) << c.name;
    }
    // The same old router that gives 32 in a normal channel counts as in service once the channel
    // itself runs in compatible mode.
    CLtipChannel compatible;
    compatible.m_bCompatibleMode = 1;
    CLtipDev old(&compatible);
    old.m_dwIpAddress = 1;
    old.m_iSupportedVersion = 1;
    old.m_bInService = 1;
    EXPECT_EQ(1, old.GetStatus());
    EXPECT_EQ(0, old.m_bIncompatible);
}

TEST(RouterModelTest, AddressesAsSeenFromServerAndPeers) {
    CLtipChannel c;
    c.m_dwIpAddress = 0x0A000001;
    CLtipNATDevice* routersNat = addNat(c, 0x0B000001, "");
    CLtipNATDevice* serverNat = addNat(c, 0x0C000001, "");
    CLtipDev* a = addBehindNat(c, routersNat, 0xC0A80001, 1628);
    CLtipDev* b = addBehindNat(c, routersNat, 0xC0A80002, 1628);
    CLtipDev* direct = addRouter(c, 0x0A000009, 1628, "d");
    EXPECT_EQ(0x0B000001u, a->GetIpAddress());
    // Both routers sit behind the same NAT device, so b sees the private address of a. Seen from a
    // router outside, and also from a itself, the result is the NAT device's public address.
    EXPECT_EQ(0xC0A80001u, a->GetIpAddressSeenFrom(b));
    EXPECT_EQ(0x0B000001u, a->GetIpAddressSeenFrom(a));
    EXPECT_EQ(0x0B000001u, a->GetIpAddressSeenFrom(direct));
    EXPECT_EQ(0x0A000001u, a->GetConfigServerAddress());
    // Until now the server was seen at the channel's own address. With an entry behind serverNat,
    // the public address of that device takes over.
    c.m_pConfigServer = new CLtipConfigServer(&c, serverNat);
    EXPECT_EQ(0x0C000001u, a->GetConfigServerAddress());
    EXPECT_EQ(0x0C000001u, c.GetConfigServerNatAddress());
    EXPECT_EQ(0x0B000001u, a->GetIpAddressForServer());
    EXPECT_EQ("\"d\" (10.0.0.9:1628)", direct->GetDescription());
    direct->m_strName = "";
    EXPECT_EQ("10.0.0.9:1628", direct->GetDescription());
}

TEST(RouterModelTest, TransactionBookkeepingAndReset) {
    CLtipDev d;
    d.StartTransaction(113, 150, 2, 250);
    EXPECT_EQ(1, d.m_bTransPending);
    EXPECT_EQ(2000, d.m_iTransTimeout);
    EXPECT_EQ(1, d.m_bWait);
    d.EndTransaction();
    EXPECT_EQ(0, d.m_bTransPending);
    EXPECT_EQ(0, d.m_iTransTimeout);
    // Set by hand, so the check below proves that the call clears the flag and does not merely
    // find it at 0.
    d.m_bWait = 1;
    d.StartTransaction(112, -1, 2, 250);  // statistics answers leave the status alone
    EXPECT_EQ(0, d.m_bWait);

    d.m_regPacket = {1};
    d.m_bInService = 1;
    d.m_iCompatibility = 2;
    // Reset sets this flag instead of clearing it, so it starts at 0 here to make the change
    // visible.
    d.m_bConfigNeeded1 = 0;
    d.Reset();
    EXPECT_TRUE(d.m_regPacket.empty());
    EXPECT_EQ(0, d.m_bInService);
    EXPECT_EQ(0, d.m_iCompatibility);
    EXPECT_EQ(1, d.m_bConfigNeeded1);
}

// A status of 1 marks the empty record and 0 a usable one. The router's own servers count only
// once m_bOwnTimeServers is set.
TEST(RouterModelTest, TimeServersFallBackToTheEmptyRecord) {
    CLtipChannel c;
    CLtipDev d(&c);
    const NtpIpAddrsEx& none = d.GetNtpInfo();
    EXPECT_EQ(1u, none.m_list.status);
    EXPECT_EQ(0, none.m_list.port1);
    d.m_bOwnTimeServers = 1;
    d.m_ntp.setHostName1("10.1.1.1");
    const NtpIpAddrsEx& own = d.GetNtpInfo();
    EXPECT_EQ(0u, own.m_list.status);
    EXPECT_EQ(0x0A010101u, own.m_list.address1);
    // No port was given, so this is the default, the standard NTP port.
    EXPECT_EQ(123, own.m_list.port1);
    c.m_bOwnTimeServers = 1;
    c.m_ntp.setHostName1("time.example");  // names are not looked up
    EXPECT_EQ(1u, c.GetNtpInfo().m_list.status);
}

// The verdict falls on the first failure after the window, not when the limit is reached. With ten
// failures at 5000 to 5009, each call returns false, and the one at 6000 returns true. With only
// five before it, the call at 6000 returns false.
TEST(FailHandlerTest, TooManyFailuresInAWindow) {
    struct Case { const char* name; int failuresInWindow; bool closing; } cases[] = {
        {"eleven then one after the window", 11, true},
        {"ten is the limit", 10, true},
        {"five", 5, false},
    };
    for (const auto& c : cases) {
        FailHandler h;
        for (int i = 0; i < c.failuresInWindow; ++i) EXPECT_FALSE(h.fail(5000 + static_cast<uint64_t>(i))) << c.name;
        EXPECT_EQ(c.closing, h.fail(5000 + 1000)) << c.name;
        // The failure that closes the window is not counted in the next one, so the count is back
        // to 0.
        EXPECT_EQ(0, h.m_iCount) << c.name;
        EXPECT_FALSE(h.fail(7000)) << c.name;  // the new window had no failures in it
    }
}
