// The test plug-in of the runner's end-to-end tests and of the README's run command: a driver
// on the framework whose "bus" echoes what the platform writes. It keeps documents in memory:
//   GET  /~               the list: PUT /~ with the stored URLs as an array
//   GET  /~/test/throttle PUT of {"throttled": <the driver's throttled flag>}
//   GET  /~/test/options  PUT of the driver options the runner handed over, as an object
//   GET  <url>            PUT <url> with the stored document (status 200), or status 404
//   PUT  <url> <body>     stored, echoed as PUT <url> <body>, status 500 when the body holds
//                         "invalid": true (the value of a failing bus)
//   PUT  /~/test/burst {"count": n}  n PUTs of /~/test/burst/<i>, for throughput
//   <command URL> "/~/cmd/<id>/..."  the framework's command handling on the driver's own
//                         document (id 1, or the id of the last driver document PUT): the state
//                         command "setMqttMinMaxMsgCount" sets the publish window and is answered
//                         done, the service command "driverInited" initialises the driver
//   DELETE <url>          removed, echoed as DELETE <url>
// Every answer keeps the request's reqID. Database task: the stand-in's persistency task.
#include <cstdio>
#include <stdexcept>
#include <map>
#include <memory>
#include <string>

#include "platform/tesk_db/PersistencyTask.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"
#include "tesk/schema/About.h"
#include "tesk/schema/Driver.h"
#include "tesk/driver/TypeUtil.h"
#include "tesk/util/JsonUtils.h"
#include "tesk/util/StringUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::testing {

using base::Logger;
using base::MessageQueue;
using driver::RestRequest;

class EchoDriver : public driver::Driver {
public:
    static constexpr int64_t maxBurst = 1000000;

    EchoDriver() {
        setDriverType("echo");
        // The driver's own document holds the commands the platform sends it.
        auto* cfg = new schema::Driver();
        cfg->getMeta().setId(1);
        setUri(base::Uri("/~/1"));
        setCfg(cfg, true);
        getImpl()->addDocType("1", driver::DT_Driver);
    }

    void setMode(const std::string& mode) { _mode = mode; }

    database::Database* createDatabase() override { return new db::PersistencyTask(); }

protected:
    // Every REST request, whatever its method and path (the framework's loop calls it, logs
    // what it throws and commits afterwards).
    void processRestRequest(RestRequest& request) override {
        if (util::UriUtils::isCommand(request.getUri()))
            Driver::processRestRequest(request);
        else
            handle(request);
    }

    // The framework calls it once the database task reports that it is ready.
    void processRestGetAbout(RestRequest& request) override {
        schema::About about;
        about.setProductName("echo driver");
        about.setVersion(_mode.empty() ? "1.0" : "1.0-" + _mode);
        about.setZovVersion(1);
        RestRequest* answer = request.createResponse();
        answer->setMethod(RestRequest::PUT);
        answer->setUri(base::Uri("/~/about"));
        json::Value body;
        about.toJson(body);
        answer->setBody(body);
        answer->setHttpStatus(200);
        send(answer);
    }

private:
    void handle(RestRequest& request) {
        const std::string url = request.getUri().toString();
        switch (request.getMethod()) {
            case RestRequest::GET:
                if (url == "/~" || url == "/~/") return list(request);
                if (url == "/~/about") {
                    return processRestGetAbout(request);
                }
                if (url == "/~/test/throttle") {
                    json::Value body(json::JT_Object);
                    body["throttled"] = getImpl()->isThrottled();
                    return answer(request, RestRequest::PUT, &body, 200);
                }
                if (url == "/~/test/options") {
                    json::Value body(json::JT_Object);
                    for (const auto& [key, value] : getDriverConfig().options) body[key] = value;
                    return answer(request, RestRequest::PUT, &body, 200);
                }
                if (auto it = _documents.find(url); it != _documents.end()) {
                    json::Value stored;
                    json::Parser parser(&stored);
                    (void)parser.parse(it->second);
                    return answer(request, RestRequest::PUT, &stored, 200);
                }
                return answer(request, RestRequest::PUT, nullptr, 404);
            case RestRequest::PUT:
            case RestRequest::POST: {
                const json::Value& body = request.getBody();
                if (url == "/~/test/burst") return burst(body.getPropertyAsString("count", "0"));
                if (driver::TypeUtil::getDocumentType(body) == driver::DT_Driver) adopt(request);
                _documents[url] = body.stringify(0);
                const json::Value* invalid = body.isObject() ? body.findProperty("invalid") : nullptr;
                const bool failing = invalid != nullptr && invalid->isBoolean() && invalid->asBool();
                // The answer takes the request's tree over: one tree of a large request at a time.
                request.clearBodySchemaObject();
                std::unique_ptr<json::Value> echoed(request.releaseBody());
                return answer(request, RestRequest::PUT, echoed.get(), failing ? 500 : 200);
            }
            case RestRequest::DELETE:
                _documents.erase(url);
                return answer(request, RestRequest::DELETE, nullptr, 200);
            default:
                throw std::runtime_error("no method");
        }
    }

    // A driver document becomes the driver's own (its commands arrive under its id).
    void adopt(const RestRequest& request) {
        const std::string& id = util::UriUtils::getDocumentId(request.getUri());
        int number = 0;
        if (!util::UriUtils::isWholeDocument(request.getUri()) || !util::StringUtils::toInt32(id, number)) return;
        auto* cfg = util::JsonUtils::createSchemaObject<schema::Driver>(request.getBody(), true);
        if (cfg == nullptr) return;
        cfg->getMeta().setId(number);
        setUri(base::Uri("/~/" + id));
        setCfg(cfg, true);
        getImpl()->addDocType(id, driver::DT_Driver);
    }

    void list(const RestRequest& request) {
        json::Value urls(json::JT_Array);
        for (const auto& entry : _documents) urls.append(json::Value(entry.first));
        answer(request, RestRequest::PUT, &urls, 200);
    }

    void burst(const std::string& countText) {
        int64_t count = 0;
        for (char c : countText) {
            if (c < '0' || c > '9') break;
            count = count * 10 + (c - '0');
            if (count > maxBurst) count = maxBurst;
        }
        for (int64_t i = 0; i < count; ++i) {
            auto* out = new RestRequest();
            out->setMethod(RestRequest::PUT);
            out->setUri(base::Uri("/~/test/burst/" + std::to_string(i)));
            json::Value body(json::JT_Object);
            body["i"] = static_cast<long>(i);
            out->setBody(body);
            out->setHttpStatus(200);
            send(out);
        }
    }

    void answer(const RestRequest& request, RestRequest::Method method, json::Value* body, int32_t status) {
        RestRequest* out = request.createResponse();
        out->setMethod(method);
        if (body != nullptr) out->getBody().swap(*body);
        out->setHttpStatus(status);
        if (status == 404) out->setError("not found");
        send(out);
    }

    void send(RestRequest* request) {
        base::MessageRouter* router = getMessageRouter();
        if (router == nullptr) {
            delete request;
            return;
        }
        if (!router->send(request, MessageQueue::msg_timeout_default, MessageQueue::normal))
            Logger::warning("[EchoDriver] answer dropped\n");
    }

    // Compact JSON text: a stored document costs its text, not a tree.
    std::map<std::string, std::string> _documents;
    std::string _mode;
};

}  // namespace tesk::testing

extern "C" {

__attribute__((visibility("default"))) tesk::base::Task* createTask() {
    try {
        return new tesk::testing::EchoDriver();
    } catch (...) {
        return nullptr;
    }
}

__attribute__((visibility("default"))) void setDriverMode(tesk::base::Task* task, const char* mode) {
    auto* driver = dynamic_cast<tesk::testing::EchoDriver*>(task);
    if (driver == nullptr || mode == nullptr) return;
    if (tesk::base::Logger::isEnabled(tesk::base::Logger::DEBUG))
        tesk::base::Logger::debug(TESK_SRCPOS_FMT "Driver mode: %s\n", tesk::base::Logger::threadIdHash(), "Starter",
                                  __LINE__, "setDriverMode", mode);
    driver->setMode(mode);
}
}
