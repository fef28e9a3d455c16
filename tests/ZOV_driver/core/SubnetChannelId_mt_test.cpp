// The subnet a device answers from, learnt by a status query in the flex domain through the
// host interface on the simulated channel LON1; the answers come from the stack's threads.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../support/SimDevices.h"
#include "CoreTestSupport.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtSimNetwork.h"

namespace tesk::lon_driver {
namespace {

const uint8_t kDomainId[1] = {0x42};
const uint8_t kDeviceId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x21};
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};
const uint8_t kNiProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};

struct SubnetChannelId : ::testing::Test {
    SubnetChannelId() {
        LtSimNetwork::reset();
        EXPECT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE,
                                            LtSimDevice(LtUniqueId(kDeviceId), LtProgramId(kProgramId))));
    }
    ~SubnetChannelId() override {
        ni.reset();
        channel.reset();
        LtSimNetwork::reset();
    }
    // The host interface on LON1, configured in the domain.
    void openHostNi() {
        channel = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        ASSERT_EQ(0, channel->getStartError());
        ni = std::make_unique<HostNI>(1, channel.get(), kNiProgramId);
        ASSERT_EQ(LT_NO_ERROR, ni->getRegistrationResult());
        ASSERT_EQ(LT_NO_ERROR,
                  ni->updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 126)));
        ASSERT_EQ(LT_NO_ERROR, ni->goConfigured());
    }
    template <class F>
    static void change(F f) {
        testing::changeSimDevice(LtUniqueId(kDeviceId), f);
    }
    static LtSimDevice device() { return testing::simDevice(LtUniqueId(kDeviceId)); }
    static void configureAt(LtSimDevice& d, int subnet) {
        d.nodeState = LT_STATE_CONFIGURED;
        d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, subnet, 9);
    }

    testing::CoreFixture f;
    std::unique_ptr<LtLtLogicalChannel> channel;
    std::unique_ptr<HostNI> ni;
};

TEST_F(SubnetChannelId, TheAnswersSourceSubnetSuccessOrNot) {
    openHostNi();
    const struct {
        const char* name;
        bool refused;
        int subnet;
    } cases[] = {
        {"success answer", false, 5},
        {"failure answer", true, 7},
    };
    for (const auto& c : cases) {
        change([&](LtSimDevice& d) {
            configureAt(d, c.subnet);
            if (c.refused) d.rejectedCodes.insert(0x56);
        });
        EXPECT_EQ(f.driver->getSubnetChannelId(NeuronId(kDeviceId), true), c.subnet) << c.name;
    }
    // The refused query does not unconfigure the device: the status the driver tests for it is
    // never filled, so no Set Node Mode goes out.
    for (const auto& r : device().received) EXPECT_NE(r.code, 0x6C) << "state change sent";
}

TEST_F(SubnetChannelId, AnAnswerFromSubnetZeroGivesTheLocalNisSubnetAndNoneWithout) {
    openHostNi();  // the device is unconfigured: it answers the flex-domain query from subnet 0
    EXPECT_EQ(f.driver->getSubnetChannelId(NeuronId(kDeviceId), false), -1) << "no local NI to stand in";
    DriverDevice& localNi =
        f.addDevice(R"({"type":"/~/type/dev/LON/NI/local.json","interface":"LON1","address":{"domain":{"0":)"
                    R"({"subnet":200,"nodeId":120}}}})",
                    {});
    ASSERT_EQ(f.driver->getLocalNI(), &localNi);
    EXPECT_EQ(f.driver->getSubnetChannelId(NeuronId(kDeviceId), false), 200);
}

TEST_F(SubnetChannelId, NothingGoesOutWithoutHostInterfaceOrNeuronIdAndAMuteDeviceGivesNone) {
    EXPECT_EQ(f.driver->getSubnetChannelId(NeuronId(kDeviceId), true), -1) << "no host interface";
    openHostNi();
    EXPECT_EQ(f.driver->getSubnetChannelId(NeuronId(), true), -1) << "zero Neuron ID";
    EXPECT_EQ(f.driver->getSubnetChannelId(NeuronId(std::string("FFFFFFFFFFFF")), true), -1);
    EXPECT_TRUE(device().received.empty());

    change([](LtSimDevice& d) {
        configureAt(d, 5);
        d.mute = true;
    });
    EXPECT_EQ(f.driver->getSubnetChannelId(NeuronId(kDeviceId), true), -1);
}

}  // namespace
}  // namespace tesk::lon_driver
