#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DriverTestSupport.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/CommandTable.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/MqttControlMessage.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/schema/Driver.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::testing {

// A capturing router that also notes the publish windows it is sent.
class WindowRouter : public CapturingRouter {
public:
    bool send(base::Message* message, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) override {
        if (auto* window = dynamic_cast<driver::MqttControlMessage*>(message))
            windows.emplace_back(window->min, window->max);
        return CapturingRouter::send(message, timeoutMs, prio);
    }
    std::vector<std::pair<int32_t, int32_t>> windows;
};

// A driver that is never started, whose own document (id 1, "/~/1") holds the commands; its
// command hooks are recorded as lines.
class CommandDriver : public driver::Driver {
public:
    using Driver::init;
    using Driver::processRestDeleteCommand;
    using Driver::processRestGetCommand;
    using Driver::processRestPutCommand;

    explicit CommandDriver(DriverInterfaceMode mode = DIM_Default) {
        setMessageRouter(&router);
        setInterfaceMode(mode);
        auto* cfg = new schema::Driver();
        cfg->getMeta().setId(1);
        setDriver(this);
        setUri(base::Uri("/~/1"));
        setCfg(cfg, true);
        getImpl()->addDocType("1", driver::DT_Driver);
    }

    void beforeCommandUpdate(driver::Command& command, const driver::Command* previous) override {
        hooks.push_back("before " + command.getName() + " " + stateOf(&command) + " previous " + stateOf(previous));
    }
    void onCommand(driver::Command& command) override { hooks.push_back("command " + command.getName()); }
    void onCommandDelete(driver::Command& command) override { hooks.push_back("delete " + command.getName()); }
    void onServiceCommand(driver::Command& command) override { hooks.push_back("service " + command.getName()); }
    driver::Command* createCommand(const std::string& name, const schema::fragment::Cmd* cmd) override {
        if (refuseCommands) return nullptr;
        return Driver::createCommand(name, cmd);
    }

    // "request", "done", ...; "none" without command or fragment.
    static std::string stateOf(const driver::Command* command) {
        if (command == nullptr || command->getCmd() == nullptr) return "none";
        return schema::fragment::Cmd::toString(command->getCmd()->getProcessingState());
    }
    std::string stateOf(const std::string& name) const { return stateOf(getCommandTable().getCommand(name)); }
    // The compact JSON of a stored command's fragment; "none" when absent.
    std::string fragmentOf(const std::string& name) const {
        const driver::Command* command = getCommandTable().getCommand(name);
        if (command == nullptr || command->getCmd() == nullptr) return "none";
        json::Value v;
        command->getCmd()->toJson(v);
        return v.stringify(0);
    }

    WindowRouter router;
    std::vector<std::string> hooks;
    bool refuseCommands = false;
};

// A request as the factory makes it: the body converted to its schema object.
inline std::unique_ptr<driver::RestRequest> request(driver::RestRequest::Method method, const std::string& url,
                                                    const std::string& body = "", bool discriminator = false) {
    std::unique_ptr<driver::RestRequest> r(new driver::RestRequest());
    r->setMethod(method);
    base::Uri uri;
    EXPECT_TRUE(uri.parse(url)) << url;
    r->setUri(uri);
    if (discriminator) r->setHeaders(json(R"({"tesk-discriminator":"command"})"));
    if (!body.empty()) {
        r->setBody(json(body));
        r->convertBodyToSchemaObject();
    }
    return r;
}

// The error text that f throws; empty when it throws nothing.
inline std::string thrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::string& text) {
        return text;
    }
    return std::string();
}

}  // namespace tesk::testing
