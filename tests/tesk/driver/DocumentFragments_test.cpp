/*
 * Checks REST requests that address a part of a stored document: its status flags, its meta block,
 * single members of that block, or another member of the configuration. The requests enter through
 * the driver's handle, which changes the configuration and then commits. Since the change came
 * from the platform, it is also recorded in the origin copy the commit compares against, so the
 * router normally has to stay empty. The fixture provides a channel that is already committed,
 * which makes anything recorded later an effect of the request under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RestErrors.h"

namespace tesk::driver {
namespace {

using base::Logger;
using base::Uri;
using testing::cfgOf;
using testing::countOf;
using testing::HandlerDriver;
using testing::logOf;
using testing::TestChannel;
using testing::TestNetwork;
using Lines = std::vector<std::string>;
constexpr auto GET = RestRequest::GET;
constexpr auto PUT = RestRequest::PUT;
constexpr auto DELETE = RestRequest::DELETE;

// The status flag and the tag give the cases something to remove or preserve. The hardware type
// matches what the channel writes itself after an update, so that write makes no difference that
// would be sent.
const char* kChannel = R"({"meta":{"id":12,"type":"/~/type/channel/x","label":"one","hardwareType":"Unknown",)"
                       R"("status":{"old":true},"tag":{"t":true}}})";

// A driver holding channel 12 of kChannel, committed once, with nothing recorded.
struct Fixture {
    // The commit settles the new channel's state, and the clear drops whatever it sent. Without
    // the two steps the empty-router checks would also see traffic from the setup.
    explicit Fixture(Driver::DriverInterfaceMode mode = Driver::DIM_Default) : d(mode) {
        channel = new TestChannel();
        channel->setCfg(cfgOf<schema::Channel>(kChannel), true);
        channel->setUri(Uri("/~/12"));
        (void)d.addChannel(channel);
        d.commit();
        d.router.clear();
    }
    std::string meta() const { return channel->getCfg()->getMeta().stringify(); }
    // Compact JSON text, so the expected strings depend on the order of the members as well as on
    // their values.
    std::string status() const { return channel->getCfg()->getMeta().getStatus().stringify(); }

    HandlerDriver d;
    // Handed to the driver in the constructor; the fixture does not delete it.
    TestChannel* channel;
};

TEST(DocumentFragments, StatusFlagsComeFromThePlatformAndAreNotSentBack) {
    struct Case {
        const char* name;
        RestRequest::Method method;
        const char* url;
        const char* body;
        const char* status;
    };
    // A PUT to a single flag sets it to true even though the body says false: the URL alone
    // decides. A PUT to the whole map replaces it, so the flag "old" disappears there but survives
    // beside "alarm".
    const Case cases[] = {
        {"one flag, whatever the body", PUT, "/~/12/meta/status/alarm", "false", R"({"old":true,"alarm":true})"},
        {"one flag removed", DELETE, "/~/12/meta/status/old", nullptr, "{}"},
        {"the whole map", PUT, "/~/12/meta/status", R"({"a":true})", R"({"a":true})"},
        {"the whole map removed", DELETE, "/~/12/meta/status", nullptr, "{}"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.d.handle(c.method, c.url, c.body);
        EXPECT_EQ(f.status(), c.status) << c.name;
        EXPECT_EQ(f.d.router.lines(), Lines{}) << c.name << ": the origin copy holds it already";
        // The update hook has to run once per request, for removals as well.
        EXPECT_EQ(f.channel->hooks.updated, 1) << c.name;
    }
}

TEST(DocumentFragments, TheWholeMetaBlock) {
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        const char* body;
        int id;  // afterwards
        // Null stands for the label "two" here, not for a missing label.
        const char* label;
        Lines sent;
        const char* error;  // logged refusal, null: none
    };
    // The id decides where the document is found afterwards. Without an id in the body it stays
    // 12; with id 40 the channel moves to 40. A block that cannot be read, here one with a list as
    // its label, is dropped as a whole, so even its readable id 40 has no effect. A block of
    // another document type is refused.
    const Case cases[] = {
        // The bodies carry the hardware type the channel writes after every update.
        {"replaced", Driver::DIM_Default, R"({"id":12,"type":"/~/type/channel/x","label":"two","hardwareType":"Unknown"})",
         12, nullptr, {}, nullptr},
        {"without id the URL's", Driver::DIM_Default,
         R"({"type":"/~/type/channel/x","label":"two","hardwareType":"Unknown"})", 12, "two", {}, nullptr},
        {"with a new id", Driver::DIM_Default,
         R"({"id":40,"type":"/~/type/channel/x","label":"two","hardwareType":"Unknown"})", 40, "two", {}, nullptr},
        {"unreadable keeps the old block", Driver::DIM_Default,
         R"({"id":40,"type":"/~/type/channel/x","label":["not","text"]})", 12, "one", {}, nullptr},
        {"another document type", Driver::DIM_Oribel, R"({"id":12,"type":"/~/type/network","label":"two"})", 12, "one",
         {"PUT /~/12/meta"}, "Object has already different type"},
    };
    for (const Case& c : cases) {
        Fixture f(c.mode);
        const std::string errors = logOf(Logger::ERROR, [&] { f.d.handle(PUT, "/~/12/meta", c.body); });
        EXPECT_EQ(f.channel->getId(), c.id) << c.name;
        // The driver's lookup has to follow the id, so the same channel object must be found under
        // the resulting number.
        EXPECT_EQ(f.d.getChannel(std::to_string(c.id)), f.channel) << c.name;
        if (c.label != nullptr) {
            ASSERT_NE(f.channel->getMeta()->getLabel(), nullptr) << c.name;
            EXPECT_EQ(*f.channel->getMeta()->getLabel(), c.label) << c.name;
        } else {
            EXPECT_EQ(*f.channel->getMeta()->getLabel(), "two") << c.name;
        }
        Lines urls;
        for (const testing::Sent& s : f.d.router.sent) urls.push_back(s.method + " " + s.url);
        EXPECT_EQ(urls, c.sent) << c.name;
        if (c.error != nullptr) {
            // A refusal is answered on the document's meta URL with status 400, and the reason is
            // logged once. The other cases send nothing.
            EXPECT_EQ(f.d.router.sent[0].status, 400) << c.name;
            EXPECT_EQ(countOf(errors, std::string("Cannot process message: ") + c.error), 1) << c.name;
        }
    }
}

TEST(DocumentFragments, MembersOfTheMetaBlock) {
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        RestRequest::Method method;
        const char* url;
        const char* body;
        std::function<void(const Fixture&)> check;
    };
    // Each case carries its own check, because what has to hold differs: a value, a missing
    // member, or the driver's lookup by id.
    const Case cases[] = {
        {"a member", Driver::DIM_Default, PUT, "/~/12/meta/label", R"("two")",
         [](const Fixture& f) { EXPECT_EQ(*f.channel->getMeta()->getLabel(), "two"); }},
        {"a member removed", Driver::DIM_Default, DELETE, "/~/12/meta/label", nullptr,
         [](const Fixture& f) { EXPECT_EQ(f.channel->getMeta()->getLabel(), nullptr); }},
        {"the id moves the document", Driver::DIM_Default, PUT, "/~/12/meta/id", "40",
         [](const Fixture& f) {
             // Writing the id is a rename: the document's id and the key the driver files it under
             // have to change together.
             EXPECT_EQ(f.channel->getId(), 40);
             EXPECT_EQ(f.d.getChannel("40"), f.channel);
         }},
        {"a DELETE of the id renames nothing", Driver::DIM_Default, DELETE, "/~/12/meta/id", nullptr,
         [](const Fixture& f) {
             // Removing the id must not file the document under 0; it stays reachable under 12.
             EXPECT_EQ(f.d.getChannel("12"), f.channel);
             EXPECT_EQ(f.d.getChannel("0"), nullptr);
         }},
        {"an empty tag reduces to true", Driver::DIM_Default, PUT, "/~/12/meta/tag/a", "{}",
         [](const Fixture& f) { EXPECT_EQ(f.channel->getMeta()->getTag().stringify(), R"({"t":true,"a":true})"); }},
        {"DELETE of the meta URL outside mode 1 removes nothing", Driver::DIM_Default, DELETE, "/~/12/meta", nullptr,
         [](const Fixture& f) {
             EXPECT_EQ(*f.channel->getMeta()->getLabel(), "one");
             EXPECT_EQ(f.d.getChannel("12"), f.channel);
         }},
    };
    for (const Case& c : cases) {
        Fixture f(c.mode);
        const std::string errors = logOf(Logger::ERROR, [&] { f.d.handle(c.method, c.url, c.body); });
        EXPECT_EQ(errors, "") << c.name;
        // The check functions do not know the case they belong to, so the trace adds its name to
        // their failures.
        SCOPED_TRACE(c.name);
        c.check(f);
        EXPECT_EQ(f.d.router.lines(), Lines{}) << c.name << ": the origin copy holds the change";
    }
}

TEST(DocumentFragments, OtherMembersOfTheConfiguration) {
    HandlerDriver d;
    auto* network = new TestNetwork();
    network->setCfg(cfgOf<schema::Network>(R"({"meta":{"id":13,"type":"/~/type/network"}})"), true);
    network->setUri(Uri("/~/13"));
    (void)d.addNetwork(network);
    d.commit();
    d.router.clear();
    // Taken as text, so that any change to the configuration would show, not just one to the
    // addressed member.
    const std::string before = network->getCfg()->stringify();

    d.handle(PUT, "/~/13/a/b", "7");
    EXPECT_EQ(network->getCfg()->stringify(), before) << "a member the class does not have is dropped on reading";
    // An extension takes free keys, unlike the rest of the document, and is created by the first
    // write into it. The body is expected in the debug log exactly once.
    const std::string log = logOf(Logger::DEBUG, [&] { d.handle(PUT, "/~/13/extension/k", R"("v")"); });
    ASSERT_NE(network->getCfg()->getExtension(), nullptr);
    EXPECT_EQ(network->getCfg()->getExtension()->stringify(), R"({"k":"v"})");
    EXPECT_EQ(countOf(log, "[Document::processRest_GenericFragment]>>\"v\"<<\n"), 1) << log;
    // The same request path logs its body at debug level, so a body with a password member must
    // have the value kept out.
    const std::string secret =
        logOf(Logger::DEBUG, [&] { d.handle(PUT, "/~/13/extension", R"({"password":"s3cret"})"); });
    EXPECT_EQ(countOf(secret, "s3cret"), 0) << "a secret in the body is never logged";
    EXPECT_EQ(d.router.lines(), Lines{}) << "the origin copy holds the change";
}

TEST(DocumentFragments, GetOfTheMetaOrTheDocument) {
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        const char* url;
        const char* sentUrl;  // null: nothing
        bool persist;
    };
    // In mode 1 a GET of the meta block is answered with that block. In mode 0 the same GET only
    // leads to a commit that finds no difference. A GET of the document itself is answered there,
    // while one of a single member is not.
    const Case cases[] = {
        {"meta, mode 1", Driver::DIM_Oribel, "/~/12/meta", "/~/12/meta", false},
        {"meta, mode 0: nothing changed, nothing sent", Driver::DIM_Default, "/~/12/meta", nullptr, false},
        {"the document", Driver::DIM_Default, "/~/12", "/~/12", false},
        {"another member", Driver::DIM_Default, "/~/12/meta/label", nullptr, false},
    };
    for (const Case& c : cases) {
        Fixture f(c.mode);
        // Requests are sent in mode 1 only once the driver is initialised. The clear that follows
        // removes anything this step caused.
        testing::Registry::setInitialized(f.d);
        f.d.router.clear();
        f.d.handle(GET, c.url);
        if (c.sentUrl == nullptr) {
            EXPECT_EQ(f.d.router.lines(), Lines{}) << c.name;
            continue;
        }
        ASSERT_EQ(f.d.router.sent.size(), 1u) << c.name;
        EXPECT_EQ(f.d.router.sent[0].url, c.sentUrl) << c.name;
        // An answer to a GET repeats what is already stored, so it is not marked to be persisted.
        EXPECT_EQ(f.d.router.sent[0].persist, c.persist) << c.name;
    }
}

TEST(DocumentFragments, ADocumentWithoutConfigurationRefusesEveryFragment) {
    // The channel has neither a driver nor a configuration, so the handlers are called directly
    // and must refuse before they touch either.
    TestChannel bare;
    RestRequest request;
    request.setMethod(PUT);
    request.setUri(Uri("/~/12/meta/status/a"));
    const std::function<void()> handlers[] = {
        [&] { bare.processRestPutStatus(request); },     [&] { bare.processRestDeleteStatus(request); },
        [&] { bare.processRestPutMeta(request); },       [&] { bare.processRest_MetaFragment(request); },
        [&] { bare.processRest_GenericFragment(request); },
    };
    int i = 0;
    for (const auto& handler : handlers) {
        // The refusal is a thrown std::string. A normal return is recorded as a failure and the
        // loop goes on to the next handler; an exception of another type would end the test.
        try {
            handler();
            ADD_FAILURE() << "handler " << i << " did not refuse";
        } catch (const std::string& text) {
            EXPECT_EQ(text, RestErrors::sNoConfig) << "handler " << i;
        }
        ++i;
    }
}

}  // namespace
}  // namespace tesk::driver
