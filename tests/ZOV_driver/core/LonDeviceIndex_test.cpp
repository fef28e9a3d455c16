// The driver finds its devices through an index (object id, Neuron ID, subnet/node, routers by
// channel) that stays right through every change of a device, and the reachability test of a
// waiting command looks at the devices of its path only.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/CommandTable.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/Device.h"

namespace tesk::lon_driver {
namespace {

using Devices = std::vector<DriverDevice*>;

using IndexFixture = testing::RouterFixture;

// Walks the registry in its own order and skips entries that are no DriverDevice. The order
// matters: the lists made from it are compared with the answers of the index element by element.
Devices all(const IndexFixture& f) {
    Devices out;
    for (const auto& entry : f.driver->getDevices())
        if (auto* d = dynamic_cast<DriverDevice*>(entry.second)) out.push_back(d);
    return out;
}

// Every answer of the index against a walk over every device in registry order.
void expectIndexAgreesWithWalk(IndexFixture& f) {
    LonDeviceIndex& index = LonDriverTestAccess::deviceIndex(*f.driver);
    const Devices every = all(f);
    // Finds entries the index still holds for devices that have left the registry. The lookups
    // below start from living devices and could miss them.
    EXPECT_EQ(every.size(), index.size());
    // Filters without reordering, so each comparison below checks the order of an answer as well
    // as its content.
    auto select = [&](auto keep) {
        Devices out;
        for (DriverDevice* d : every)
            if (keep(*d)) out.push_back(d);
        return out;
    };
    for (DriverDevice* d : every) {
        SCOPED_TRACE(d->getLabel());
        EXPECT_EQ(d, index.byRid(d->getRID()));
        const NeuronId id = d->getNeuronId();
        // A cleared Neuron ID is not looked up. Where several devices share a valid one, the first
        // in registry order is the expected answer, and each of the sharers counts as double.
        if (id.isValid()) {
            const Devices same = select([&](const DriverDevice& o) { return o.getNeuronId() == id; });
            EXPECT_EQ(same.front(), f.driver->getDeviceByNeuronId(id));
            EXPECT_EQ(same.size() > 1, f.driver->isDoubleNeuronId(*d));
        }
        // A subnet/node pair counts only when both numbers are at least 1. The lookup by subnet
        // alone has no such limit and is compared for subnet 0 too.
        if (d->getSubnet() >= 1 && d->getNodeId() >= 1) {
            EXPECT_EQ(select([&](const DriverDevice& o) {
                          return o.getSubnet() == d->getSubnet() && o.getNodeId() == d->getNodeId();
                      }),
                      index.bySubnetNode(d->getSubnet(), d->getNodeId()));
        }
        EXPECT_EQ(select([&](const DriverDevice& o) { return o.getSubnet() == d->getSubnet(); }),
                  index.bySubnet(d->getSubnet()));
        EXPECT_EQ(select([&](const DriverDevice& o) {
                      return o.getChannel() == d->getChannel() && LonDeviceIndex::isRouterDevice(o);
                  }),
                  index.routersOn(d->getChannel()));
    }
    EXPECT_EQ(select([](const DriverDevice& o) { return o.isLocalNi(); }), index.localNis());
    for (DriverDevice* d : every) {
        // Counts the devices with a full subnet/node pair per subnet of this channel. The index
        // may answer null for a channel without pairs, which equals an empty map, but a subnet
        // left behind with count 0 would fail the comparison.
        std::map<int32_t, int32_t> subnets;
        for (DriverDevice* o : every)
            if (o->getChannel() == d->getChannel() && o->getSubnet() >= 1 && o->getNodeId() >= 1) ++subnets[o->getSubnet()];
        using Subnets = std::map<int32_t, int32_t>;
        const Subnets* held = index.pairSubnetsOn(d->getChannel());
        EXPECT_EQ(subnets, held != nullptr ? *held : Subnets()) << d->getLabel();
    }
    EXPECT_TRUE(index.isCurrent());
}

TEST(LonDeviceIndex, FollowsEveryChangeOfADevice) {
    struct World {
        DriverChannel* x;
        DriverChannel* y;
        DriverDevice* a;
        DriverDevice* b;
        DriverDevice* c;
        std::pair<DriverDevice*, DriverDevice*> r;
    };
    // Each case runs on a new fixture, so changes do not add up. The lambdas capture nothing, as a
    // plain function pointer requires, and reach the devices through the World they are given.
    const struct {
        const char* name;
        void (*change)(IndexFixture&, World&);
    } cases[] = {
        {"device created", [](IndexFixture& f, World& w) { (void)f.on(*w.y, 9, 9); }},
        {"device deleted", [](IndexFixture& f, World& w) { f.driver->deleteDevice(w.b); }},
        {"router half deleted", [](IndexFixture& f, World& w) { f.driver->deleteDevice(w.r.second); }},
        {"Neuron ID changed", [](IndexFixture&, World& w) { w.a->setNeuronId(NeuronId("00D0710000AA")); }},
        {"Neuron ID cleared", [](IndexFixture&, World& w) { w.a->setNeuronId(NeuronId()); }},
        {"Neuron ID taken over from another device",
         [](IndexFixture&, World& w) { w.c->setNeuronId(w.a->getNeuronId()); }},
        {"Neuron ID in the configuration, read again",
         [](IndexFixture&, World& w) {
             // The new ID enters the configuration first, and loadFromCfg then carries it into the
             // device, a different way from setNeuronId.
             w.b->getCfgChangeable()->getMeta().setUniqueId("00D0710000BB");
             w.b->loadFromCfg();
         }},
        {"subnet and node changed",
         [](IndexFixture&, World& w) {
             w.a->setSubnet(7);
             w.a->setNodeId(7);
         }},
        {"subnet/node taken over from another device",
         [](IndexFixture&, World& w) {
             w.c->setSubnet(w.a->getSubnet());
             w.c->setNodeId(w.a->getNodeId());
         }},
        {"channel changed", [](IndexFixture&, World& w) { w.a->setChannel(w.y); }},
        {"channel cleared", [](IndexFixture&, World& w) { w.r.first->setChannel(nullptr); }},
        {"becomes a router by its type, not yet committed",
         [](IndexFixture&, World& w) { w.b->getCfgChangeable()->getMeta().setType(DriverDevice::type_RouterLtIp); }},
        {"is no router any more, committed",
         [](IndexFixture&, World& w) {
             // Commits within the change, unlike the case before, where the first comparison after
             // the change meets a type that is not committed yet.
             w.r.second->getCfgChangeable()->getMeta().setType("/~/type/dev/LON/x");
             w.r.second->commit();
         }},
        {"the first of two devices of one Neuron ID moves behind the other in the registry",
         [](IndexFixture& f, World& w) {
             // Once both share one ID, a is the first holder. Moving a in the registry makes c the
             // first, so the lookup by Neuron ID has to change its answer although no ID changed
             // in that step.
             w.c->setNeuronId(w.a->getNeuronId());
             EXPECT_TRUE(f.driver->processIdChange(5, *w.a));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IndexFixture f;
        World w;
        w.x = &f.channel();
        w.y = &f.channel();
        // a (3/4) and b (3/5) share a subnet on x, while c (6/4) shares only the node number with
        // a. Taking over a's subnet therefore already makes c a second 3/4, on another channel.
        w.a = &f.on(*w.x, 3, 4);
        w.b = &f.on(*w.x, 3, 5);
        w.c = &f.on(*w.y, 6, 4);
        w.r = f.router(*w.x, *w.y, 10, true);
        // Compared before the change, after it and after the commit, so a failure shows which of
        // the steps left the index wrong.
        expectIndexAgreesWithWalk(f);
        c.change(f, w);
        expectIndexAgreesWithWalk(f);
        f.driver->commit();
        expectIndexAgreesWithWalk(f);
    }
}

// One command pass over 5 000 devices behind a router, each with a waiting status query: each
// command's reachability test looks at the devices of its path only (the router on the local
// channel and the three hops), not at every device.
TEST(LonDeviceIndex, ACommandPassTestsEachWaitingCommandOnceAlongItsPathOnly) {
    constexpr int devices = 5000;
    IndexFixture f;
    LonDriverTestAccess::markManagementServiceSet(*f.driver);
    DriverChannel& local = f.channel();
    DriverChannel& behind = f.channel();
    DriverDevice& ni = f.on(local, 1, 126);
    ni.setOnline(true);
    f.driver->setLocalNI(&ni);
    (void)f.router(local, behind, 2, true);
    Devices waiting;
    for (int i = 0; i < devices; ++i) {
        // Gives 100 devices to a subnet: i = 0 becomes 10/1 and i = 4999 becomes 59/100, so no
        // pair occurs twice among them.
        DriverDevice& d = f.on(behind, 10 + i / 100, 1 + i % 100);
        // Six fixed characters, six hex digits and the terminating zero fill the 13 bytes; i =
        // 4999 gives "00D072001387".
        char id[13];
        std::snprintf(id, sizeof id, "00D072%06X", i);
        d.setNeuronId(NeuronId(id));
        driver::CmdTableWrapper commands(&d.getCommandTable());
        commands["queryStatus"].setRequest();
        waiting.push_back(&d);
    }
    f.driver->commit();
    // Read after the commit, so that tests made during the set-up do not enter the differences.
    const LonDriver::ScaleCounters before = f.driver->getScaleCounters();
    for (DriverDevice* d : waiting) d->requestCommandPass();
    const LonDriver::ScaleCounters after = f.driver->getScaleCounters();
    // 5 000 tests with 4 visits each make 20 000 visits. Looking at every device in each test
    // would take more than 25 million.
    EXPECT_EQ(static_cast<uint64_t>(devices), after.reachabilityTests - before.reachabilityTests);
    EXPECT_EQ(static_cast<uint64_t>(devices) * 4, after.reachabilityVisits - before.reachabilityVisits);
    for (DriverDevice* d : waiting) {
        const driver::Command* command = d->getCommandTable().getCommand("queryStatus");
        ASSERT_NE(nullptr, command);
        // Shows that the pass took up each request; the counters alone would not tell whether a
        // command moved on.
        EXPECT_NE(schema::fragment::Cmd::PS_Request, command->getCmd()->getProcessingState()) << d->getLabel();
    }
}

}  // namespace
}  // namespace tesk::lon_driver
