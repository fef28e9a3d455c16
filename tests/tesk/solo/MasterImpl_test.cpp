#include "tesk/solo/MasterImpl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tesk/connector/TransportFakes.h"
#include "tesk/driver/ControlResponse_terminate.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/solo/Master.h"

namespace tesk::solo {
namespace {

using base::Logger;
using base::MessageQueue;
using driver::RestRequest;
using testing::CapturingRouter;
using testing::countOf;
using testing::logOf;
using testing::makeRest;

std::string fixture(const char* name) { return std::string(TESK_TEST_DIR) + "/" + name; }

std::string stored(const MasterImpl& impl, int32_t discrim, int32_t id) {
    const Database::Object* object = impl.getStore().find(discrim, id);
    return object != nullptr && object->value ? object->value->stringify() : "(none)";
}

// The master's work on the test's thread; what it sends to the driver lands in the router.
struct MasterRun {
    explicit MasterRun(const std::string& cfgFile) : master(cfgFile), impl(master, cfgFile) {
        master.setMessageRouter(&router);
    }
    // "METHOD url body" of each request sent, in order.
    std::vector<std::string> sent() {
        std::vector<std::string> lines;
        for (size_t i = 0; i < router.size(); ++i) {
            const RestRequest* request = router.at<RestRequest>(i);
            if (request == nullptr) {
                lines.push_back("(no REST request)");
                continue;
            }
            std::string line = request->getMethodAsString() + " " + request->getUri().toString();
            if (request->hasBody()) line += " " + request->getBody().stringify();
            lines.push_back(line);
        }
        return lines;
    }

    CapturingRouter router;
    Master master;
    MasterImpl impl;
};

using Lines = std::vector<std::string>;

const std::string defaultDriverBody =
    R"({"meta":{"id":0,"type":"/~/type/driver","tag":{},"status":{},"link":{},"lastUpdate":""},)"
    R"("requiredHardware":"Unknown"})";

// A request file with back-references: adjacent ones, one to a GET (which produced no id) and one
// to an element that does not exist. A URL whose id stays "$7" files nothing: read leniently it
// would have replaced document 0.
TEST(MasterImplTest, RequestFileWithBackReferences) {
    MasterRun run(fixture("backrefs.json"));
    const std::string log = logOf(Logger::WARN, [&] { run.impl.onStart(); });

    EXPECT_EQ(R"({"meta":{"type":"/~/type/channel/tesk","label":"ch","id":0}})", stored(run.impl, 0, 0));
    EXPECT_EQ(R"({"meta":{"type":"/~/type/dev/LON/x","label":"01","link":{"channel":"/~/0","host":"/~/$2"},"id":1},)"
              R"("note":"cost $ 5 and $x"})",
              stored(run.impl, 0, 1));
    EXPECT_EQ(3u, run.impl.getStore().size()) << "channel, device and the default driver";
    EXPECT_EQ(2, run.impl.getDriverId());

    EXPECT_EQ(1, countOf(log, "backref $2  not found\n")) << log;
    EXPECT_EQ(1, countOf(log, "backref $7  not found\n")) << log;
    EXPECT_EQ(2, countOf(log, "[MasterImpl::processBatch] could not replace all backrefs\n")) << log;
    EXPECT_EQ(1, countOf(log, "[MasterImpl::processRestGet] NOT YET IMPLEMENTED\n")) << log;
    EXPECT_EQ(1, countOf(log, "[MasterImpl::processRestPut] document id '$7' is no number - ignored\n")) << log;

    const Lines sent = run.sent();
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ("PUT /~/2", sent[0].substr(0, 8)) << "the driver first";
    EXPECT_EQ("PUT /~/0 " + stored(run.impl, 0, 0), sent[1]);
    EXPECT_EQ("PUT /~/1 " + stored(run.impl, 0, 1), sent[2]);
    EXPECT_EQ(R"(PUT /~/cmd/2/service/driverInited {"processingState":"request"})", sent[3]);
    for (size_t i = 0; i < run.router.size(); ++i) {
        EXPECT_EQ(MessageQueue::msg_timeout_default, run.router.entry(i).timeoutMs);
        EXPECT_EQ(MessageQueue::normal, run.router.entry(i).prio);
    }
}

// Documents reach the driver by type, not in file order: hosts, the driver, networks,
// interfaces, network interfaces, channels, devices, then commands (at their command URL).
// Web services and security documents are kept but not sent; a driver in the file is used.
TEST(MasterImplTest, PropagatesInTypeOrder) {
    MasterRun run(fixture("type_order.json"));
    run.impl.onStart();
    EXPECT_EQ(1, run.impl.getDriverId());
    EXPECT_EQ(10u, run.impl.getStore().size());
    EXPECT_NE("(none)", stored(run.impl, 2, 8));

    Lines urls;
    for (const std::string& line : run.sent()) urls.push_back(line.substr(0, line.find(' ', 4)));
    EXPECT_EQ((Lines{"PUT /~/0", "PUT /~/1", "PUT /~/2", "PUT /~/3", "PUT /~/4", "PUT /~/5", "PUT /~/6",
                     "PUT /~/cmd/5", "PUT /~/cmd/1/service/driverInited"}),
              urls);
    EXPECT_EQ(R"(PUT /~/1 {"meta":{"type":"/~/type/driver","id":1},"mode":"master"})", run.sent()[1]);
}

// Whatever the file gives nothing: the store holds only the default driver document (id 0),
// which the driver receives before the initialised command.
TEST(MasterImplTest, NoUsableRequestsGiveTheDefaultDriverOnly) {
    const struct {
        const char* name;
        std::string cfgFile;
        bool warned;
    } cases[] = {
        {"noFile", "", false},
        {"missingFile", fixture("no_such_file.json"), true},
        {"truncatedFile", fixture("truncated.json"), true},
        {"objectWithoutHttp", fixture("no_http.json"), false},
        {"httpNotAnArray", fixture("http_not_array.json"), false},
    };
    for (const auto& c : cases) {
        MasterRun run(c.cfgFile);
        const std::string log = logOf(Logger::WARN, [&] { run.impl.onStart(); });
        EXPECT_EQ(c.warned, log.find("failed to parse config file '" + c.cfgFile + "'\n") != std::string::npos)
            << c.name << ": " << log;
        EXPECT_EQ((Lines{"PUT /~/0 " + defaultDriverBody,
                         R"(PUT /~/cmd/0/service/driverInited {"processingState":"request"})"}),
                  run.sent())
            << c.name;
    }
}

// What the driver sends outward is filed by method and URL; nothing else changes the store.
TEST(MasterImplTest, RequestsOnTheStore) {
    const char* device = R"({"meta":{"type":"/~/type/dev/x"}})";
    const char* command = R"({"meta":{"type":"/~/type/command"}})";
    const struct {
        const char* name;
        RestRequest::Method method;
        const char* url;
        const char* body;
        const char* discriminator;  // header, or null
        int32_t result;
        int32_t discrim;  // where it is filed (with the result as id)
        const char* log;
    } cases[] = {
        {"get", RestRequest::GET, "/~/1", nullptr, nullptr, -1, 0, "[MasterImpl::processRestGet] NOT YET IMPLEMENTED"},
        {"postToDocument", RestRequest::POST, "/~/1", device, nullptr, -1, 0,
         "[MasterImpl::processRestPost] invalid POST url: '/~/1'"},
        {"post", RestRequest::POST, "/~", device, nullptr, 0, 0, nullptr},
        {"putFragment", RestRequest::PUT, "/~/1/meta", device, nullptr, -1, 0,
         "currently only whole docs are allowed for PUT, cannot PUT to url: '/~/1/meta'"},
        {"putNonNumericId", RestRequest::PUT, "/~/abc", device, nullptr, -1, 0,
         "[MasterImpl::processRestPut] document id 'abc' is no number - ignored"},
        {"putEmptyId", RestRequest::PUT, "/~/", device, nullptr, -1, 0, nullptr},
        {"putWithoutBody", RestRequest::PUT, "/~/4", nullptr, nullptr, -1, 0, nullptr},
        {"put", RestRequest::PUT, "/~/4", device, nullptr, 4, 0, nullptr},
        {"putCommandDocument", RestRequest::PUT, "/~/cmd/4", command, nullptr, 4, 1, nullptr},
        {"putSecurity", RestRequest::PUT, "/~/4", device, "security", 4, 2, nullptr},
        {"putCommandHeader", RestRequest::PUT, "/~/4", device, "command", 4, 1, nullptr},
        {"putAppIsStandard", RestRequest::PUT, "/~/4", device, "app", 4, 0, nullptr},
        {"deleteFragment", RestRequest::DELETE, "/~/4/meta", nullptr, nullptr, -1, 0,
         "cannot DELETE url: '/~/4/meta'"},
        {"noMethod", RestRequest::NO_METHOD, "/~/4", device, nullptr, -1, 0,
         "[MasterImpl::processRestRequest] unsupported method"},
    };
    for (const auto& c : cases) {
        MasterRun run("");
        std::unique_ptr<RestRequest> request(makeRest(c.method, c.url, c.body ? c.body : ""));
        if (c.discriminator) {
            json::Value headers;
            headers["tesk-discriminator"] = json::Value(c.discriminator);
            request->setHeaders(headers);
        }
        int32_t result = -2;
        const std::string log = logOf(Logger::WARN, [&] { result = run.impl.processRestRequest(*request); });
        EXPECT_EQ(c.result, result) << c.name;
        EXPECT_EQ(c.result == -1 ? 0u : 1u, run.impl.getStore().size()) << c.name;
        if (c.result != -1) {
            EXPECT_NE("(none)", stored(run.impl, c.discrim, c.result)) << c.name;
        }
        if (c.log) {
            EXPECT_NE(std::string::npos, log.find(c.log)) << c.name << ": " << log;
        } else {
            EXPECT_EQ("", log) << c.name;
        }
    }
}

// A DELETE from the driver leaves the document; the master's message handling files REST
// requests and ignores the rest.
TEST(MasterImplTest, DeleteKeepsTheDocumentAndOtherMessagesAreIgnored) {
    MasterRun run("");
    std::unique_ptr<RestRequest> put(makeRest(RestRequest::PUT, "/~/4", R"({"a":1})"));
    std::unique_ptr<RestRequest> del(makeRest(RestRequest::DELETE, "/~/4"));
    driver::ControlResponse_terminate other;
    const std::string log = logOf(Logger::DEBUG, [&] {
        run.impl.process(*put);
        run.impl.process(*del);
        run.impl.process(other);
    });
    EXPECT_EQ(R"({"a":1,"meta":{"id":4}})", stored(run.impl, 0, 4));
    EXPECT_NE(std::string::npos, log.find("[MasterImpl::onRestRequest]    PUT '/~/4' {\"a\":1}\n")) << log;
    EXPECT_NE(std::string::npos, log.find("[MasterImpl::processRestDelete] nothing deleted\n")) << log;
    EXPECT_NE(std::string::npos, log.find("[MasterImpl::process] unhandled message\n")) << log;
    EXPECT_EQ(0u, run.router.size()) << "the master answers nothing";
}

// Request files hold passwords; the debug lines of the replay show none of them.
TEST(MasterImplTest, ReplayLogsMaskSecrets) {
    MasterRun run(fixture("secrets.json"));
    const std::string log = logOf(Logger::TRACE, [&] { run.impl.onStart(); });
    EXPECT_NE(std::string::npos, log.find("[MasterImpl::processJsonRequest]")) << log;
    EXPECT_NE(std::string::npos, log.find("[MasterImpl::replaceBackref] /body/meta/label '$0' -> '0'")) << log;
    EXPECT_EQ(std::string::npos, log.find("hunter2")) << log;
}

}  // namespace
}  // namespace tesk::solo
