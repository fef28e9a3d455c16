/*
 * Checks that the two run mode flags, standalone and mqtt, select the right provider class and
 * that each provider hands out the right pair of tasks. Every test builds a provider through the
 * create factory, asks it for its in and out task and compares exact dynamic types and pointer
 * identity. The tests hold the provider in a unique_ptr and never delete a task, so the task
 * pointers are used only while their provider lives. No task is started here, which is why senders
 * and sockets are still expected to be null.
 */
#include "tesk/driver/InOutProvider.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "tesk/connector/In.h"
#include "tesk/connector/MqttIn.h"
#include "tesk/connector/MqttOut.h"
#include "tesk/connector/Out.h"
#include "tesk/driver/InOutProviderDefault.h"
#include "tesk/driver/InOutProviderMqtt.h"
#include "tesk/driver/InOutProviderStandalone.h"
#include "tesk/driver/InOutProviderStandaloneMqtt.h"
#include "tesk/oribel/OribelIn.h"
#include "tesk/oribel/OribelOut.h"
#include "tesk/solo/Master.h"

namespace tesk::driver {
namespace {

// Covers all four flag combinations. For example standalone=true with mqtt=true must give
// InOutProviderStandaloneMqtt, while mqtt alone gives InOutProviderMqtt, so neither flag decides
// by itself.
TEST(InOutProviderTest, RunModeFlagsChooseTheProvider) {
    struct Case {
        const char* runMode;
        bool standalone;
        bool mqtt;
        const std::type_info& provider;
    };
    const Case cases[] = {
        {"socketOrTcp", false, false, typeid(InOutProviderDefault)},
        {"mqttTesk", false, true, typeid(InOutProviderMqtt)},
        {"mqttOribel", true, true, typeid(InOutProviderStandaloneMqtt)},
        {"standalone", true, false, typeid(InOutProviderStandalone)},
    };
    for (const Case& c : cases) {
        std::unique_ptr<InOutProvider> provider(InOutProvider::create(c.standalone, c.mqtt));
        ASSERT_NE(nullptr, provider) << c.runMode;
        // Applied to a reference to a polymorphic object, typeid yields the dynamic class; applied
        // to the unique_ptr it would only name the pointer type.
        const InOutProvider& made = *provider;
        EXPECT_EQ(c.provider, typeid(made)) << c.runMode;
        EXPECT_EQ("", provider->getCfgFile()) << c.runMode;
        provider->setCfgFile("requests.json");
        EXPECT_EQ("requests.json", provider->getCfgFile()) << c.runMode;
    }
}

// The host program recognises the MQTT tasks of both modes as MQTT in and out tasks; each
// getter creates its task once.
TEST(InOutProviderTest, MqttModesGiveTheirTasksOnce) {
    struct Case {
        const char* runMode;
        bool standalone;
        const std::type_info& in;
        const std::type_info& out;
    };
    const Case cases[] = {
        {"mqttTesk", false, typeid(connector::MqttIn), typeid(connector::MqttOut)},
        {"mqttOribel", true, typeid(oribel::OribelIn), typeid(oribel::OribelOut)},
    };
    for (const Case& c : cases) {
        std::unique_ptr<InOutProvider> provider(InOutProvider::create(c.standalone, true));
        base::Task* in = provider->getInTask();
        base::Task* out = provider->getOutTask();
        ASSERT_NE(nullptr, in) << c.runMode;
        ASSERT_NE(nullptr, out) << c.runMode;
        EXPECT_NE(in, out) << c.runMode;
        EXPECT_EQ(c.in, typeid(*in)) << c.runMode;
        EXPECT_EQ(c.out, typeid(*out)) << c.runMode;
        // The typeid checks demand the exact class, the casts demand the base: OribelIn and
        // OribelOut pass both only because they derive from MqttIn and MqttOut.
        EXPECT_NE(nullptr, dynamic_cast<connector::MqttIn*>(in)) << c.runMode;
        EXPECT_NE(nullptr, dynamic_cast<connector::MqttOut*>(out)) << c.runMode;
        EXPECT_EQ(in, provider->getInTask()) << c.runMode;
        EXPECT_EQ(out, provider->getOutTask()) << c.runMode;
        EXPECT_EQ(nullptr, static_cast<connector::MqttOut*>(out)->getSender()) << c.runMode;
    }
}

// The host program recognises the socket tasks by their classes to hand them the socket.
TEST(InOutProviderTest, SocketModesGiveTheSocketTasksOnce) {
    std::unique_ptr<InOutProvider> provider(InOutProvider::create(false, false));
    base::Task* in = provider->getInTask();
    base::Task* out = provider->getOutTask();
    ASSERT_NE(nullptr, in);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(typeid(connector::In), typeid(*in));
    EXPECT_EQ(typeid(connector::Out), typeid(*out));
    EXPECT_EQ(in, provider->getInTask());
    EXPECT_EQ(out, provider->getOutTask());
    EXPECT_EQ(nullptr, static_cast<connector::In*>(in)->getSocket());
    EXPECT_EQ(nullptr, static_cast<connector::Out*>(out)->getSocket());
}

// With one task playing both roles, a caller that starts the two tasks has to compare the pointers
// first, or it would start the same task twice.
TEST(InOutProviderTest, StandaloneGivesOneTaskForInAndOut) {
    std::unique_ptr<InOutProvider> provider(InOutProvider::create(true, false));
    provider->setCfgFile("requests.json");
    base::Task* master = provider->getInTask();
    ASSERT_NE(nullptr, master);
    EXPECT_EQ(typeid(solo::Master), typeid(*master));
    EXPECT_EQ(provider->getInTask(), provider->getOutTask());
    EXPECT_EQ(provider->getOutTask(), provider->getOutTask());
}

}  // namespace
}  // namespace tesk::driver
