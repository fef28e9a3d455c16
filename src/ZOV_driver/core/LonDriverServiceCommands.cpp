// The driver document's service commands and the events of the objects the driver relates to.
#include <cstdio>
#include <string>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/core/LonDriver.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/StringUtils.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// The document id in a link "/~/<id>": the number after the first three characters.
int32_t linkId(const std::string& link) { return util::StringUtils::toInt32(link.size() > 3 ? link.substr(3) : ""); }

// The text form lets a pointer be placed in a JSON result.
std::string pointerText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// Completes a command with an optional result. The result and the done state must be set before
// the response is sent, as the response is built from the command. When there is no changeable
// part, the response is sent all the same.
void answer(driver::Driver& driver, driver::Command& command, const json::Value* result) {
    if (schema::fragment::Cmd* cmd = command.getCmdChangeable()) {
        if (result != nullptr) cmd->setResult(*result);
        cmd->setProcessingState(schema::fragment::Cmd::PS_Done);
    }
    (void)driver.sendServiceCommandResponse(command);
}

}  // namespace

// Answers the commands that concern the LON driver itself and passes other names to the
// configuration server part. Each branch here answers exactly once through answer; the last branch
// leaves the command to the callee.
void LonDriver::onServiceCommand(driver::Command& command) {
    const std::string& name = command.getName();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonDriver::onServiceCommand] '%s'\n", name.c_str());
    if (name == "getLtChannelInfo") {
        json::Value result(json::JT_Object);
        int index = 0;
        // Entries are keyed "1", "2" and so on in map order, with the USB interface name inside
        // each entry. "Channel Port" is left out when the entry holds no channel, because its name
        // is read through the pointer.
        for (const auto& entry : _ltChannels) {
            json::Value info(json::JT_Object);
            info["USB Interface"] = json::Value(entry.first);
            info["RefCount"] = json::Value(entry.second.refCount);
            info["FailCount"] = json::Value(static_cast<int64_t>(entry.second.failCount));
            info["ChannelPtr"] = json::Value(pointerText(entry.second.channel.get()));
            if (entry.second.channel) info["Channel Port"] = json::Value(entry.second.channel->getName());
            result[std::to_string(++index)] = info;
        }
        answer(*this, command, &result);
    } else if (name == "getBindings") {
        json::Value result(json::JT_Object);
        getAllBindingsJson(result);
        answer(*this, command, &result);
    } else if (name == "getDeviceBindings") {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[%s]Get Bindings from devices\n", "tesk::lon_driver::LonDriver::onServiceCommand");
        // The reply carries no bindings: this only sets a fetch request on the devices. The
        // collected bindings are read with "getBindings".
        requestBindingFetchOnAllDevices();
        answer(*this, command, nullptr);
    } else {
        cfgSrvOnServiceCommand(command);
    }
}

void LonDriver::requestBindingFetchOnAllDevices() {
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        // Entries that are not driver devices, disabled devices and network interfaces are passed
        // over; the others get their "fetchBindings" command requested.
        if (device == nullptr || !device->isEnabled() || device->isNetworkInterface()) continue;
        driver::CmdTableWrapper cmds(&device->getCommandTable());
        cmds["fetchBindings"].setRequest();
    }
}

// One update can take several of these steps: the SNTP check depends on the link path, the
// interface name request on the object's type, and the configuration server part sees the update
// in both cases.
void LonDriver::onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                      const base::JsonSchema& object) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::onRelatedObjectUpdate] %s - %s\n", linkPath.c_str(), linkType.c_str());
    // Matches anywhere in the path. The new object itself is not passed on, since the check looks
    // the app up in the related object cache.
    if (linkPath.find("meta/link/sntpApp") != std::string::npos) checkSntpServerStatusForAllDevices();
    if (const auto* niface = dynamic_cast<const schema::Niface*>(&object)) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[%s:%d][%s]%p\n", "LonDriver", __LINE__, "tesk::lon_driver::LonDriver::onRelatedObjectUpdate",
                          static_cast<const void*>(niface));
        const std::string* link = niface->getMeta().getIface();
        if (link != nullptr && !link->empty()) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[%s:%d][%s]%s\n", "LonDriver", __LINE__,
                              "tesk::lon_driver::LonDriver::onRelatedObjectUpdate", link->c_str());
            // A link such as "/~/17" gives the id 17, with which the name of the interface is
            // requested.
            requestNetworkInterfaceName(linkId(*link));
        }
    }
    cfgSrvOnRelatedObjectUpdate(linkPath, linkType, object);
}

void LonDriver::onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType) {
    cfgSrvOnRelatedObjectDelete(linkPath, linkType);
}

// Chooses by the object's class. A Niface leads to a request for its interface name, while an
// Iface or a Host schedules the check of the initial objects, and a Host can also start the
// request for an interface.
void LonDriver::onUnrelatedObjectUpdate(const base::Uri& uri, const base::JsonSchema& object) {
    const std::string text = uri.toString();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s:%d][%s]'%s'->%p, driver Initialized: %s\n", "LonDriver", __LINE__,
                      "tesk::lon_driver::LonDriver::onUnrelatedObjectUpdate", text.c_str(),
                      static_cast<const void*>(&object), _lonDriverInitialized ? "true" : "false");
    if (const auto* niface = dynamic_cast<const schema::Niface*>(&object)) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[%s:%d][%s]%p\n", "LonDriver", __LINE__,
                          "tesk::lon_driver::LonDriver::onUnrelatedObjectUpdate", static_cast<const void*>(niface));
        const std::string* link = niface->getMeta().getIface();
        if (link != nullptr && !link->empty()) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[%s:%d][%s]%s\n", "LonDriver", __LINE__,
                              "tesk::lon_driver::LonDriver::onUnrelatedObjectUpdate", link->c_str());
            requestNetworkInterfaceName(linkId(*link));
        }
    } else if (dynamic_cast<const schema::Iface*>(&object) != nullptr) {
        // Until the driver is initialized, the timer is left alone here.
        if (_lonDriverInitialized) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[LonDriver::onUnrelatedObjectUpdate] '%s'->%p Start Timer from Iface\n", text.c_str(),
                              static_cast<const void*>(&object));
            // The check runs from a timer after 1000 ms rather than inside this event.
            _checkInitialObjectsTimer.start(this, 1000, false, -1);
        }
    } else if (const auto* host = dynamic_cast<const schema::Host*>(&object)) {
        if (_lonDriverInitialized) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[LonDriver::onUnrelatedObjectUpdate] '%s'->%p Start Timer from Host\n", text.c_str(),
                              static_cast<const void*>(&object));
            _checkInitialObjectsTimer.start(this, 1000, false, -1);
        }
        // Done whether or not the driver is initialized, unlike the timer above.
        if (const auto* nifaces = host->getMeta().getNiface()) {
            for (const auto& entry : *nifaces) {
                // The key is the link and the value is the address. Loopback is skipped, and so is
                // a key of three characters or fewer, which has no id after its "/~/" prefix.
                if (entry.second == "127.0.0.1" || entry.first.size() <= 3) continue;
                const int32_t id = linkId(entry.first);
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("[%s:%d][%s]Request NI %d\n", "LonDriver", __LINE__,
                                  "tesk::lon_driver::LonDriver::onUnrelatedObjectUpdate", id);
                requestIfaceFromNiFace(id);
                // One interface is enough: the first entry that passes the test is requested and
                // the rest are ignored.
                break;
            }
        }
    }
}

// Deletions of unrelated objects are only logged; no state is changed.
void LonDriver::onUnrelatedObjectDelete(const base::Uri& uri) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::onUnrelatedObjectDelete] '%s'\n", uri.toString().c_str());
}

}  // namespace tesk::lon_driver
