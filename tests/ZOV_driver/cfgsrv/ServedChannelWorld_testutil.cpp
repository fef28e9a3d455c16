/*
 * Builds a LON driver with one IP channel, one network interface and one scanner block, then lets
 * a test act as the platform around it. Messages the driver sends end in PlatformRouter::send,
 * which records them and may queue a confirmation back to the driver. Queued records are handled
 * when pump runs, on the calling thread, so a test acts, pumps and then looks at the state. Device
 * puts and deletes travel through the driver's queue, while datapoint writes and service commands
 * call into the driver directly. The router's record is guarded by a lock; the world itself has
 * none and belongs to one thread.
 */
#include "ServedChannelWorld_testutil.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "RouterPeers_testutil.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/SchemaUtil.h"

namespace tesk::lon_driver {

void LonDriverTestAccess::init(LonDriver& driver) { driver.init(); }

void LonDriverTestAccess::processRecord(LonDriver& driver, base::StaticMessage& record) {
    // The qualified name runs the base class's process without virtual dispatch, even if LonDriver
    // overrides it.
    driver.driver::Driver::process(record);
}

}  // namespace tesk::lon_driver

namespace cfgsrv_test {

using tesk::lon_driver::DriverDevice;
using tesk::lon_driver::LonDriver;
using tesk::lon_ltip_config_server::LonIpScanner;

namespace {

// Throws on malformed text, so a typing error in a test's JSON shows up at once with the text in
// the message.
tesk::json::Value parse(const std::string& text) {
    tesk::json::Value v;
    if (!tesk::json::Converter().convertToJson(text, v)) throw std::runtime_error("no JSON: " + text);
    return v;
}

// Builds a schema object from JSON text and hands it to the caller as a raw pointer. When fromJson
// refuses the document, the object is deleted before the throw, and the error names the text and
// the parser's reason.
template <class S>
S* read(const std::string& text) {
    auto* object = new S();
    tesk::base::JsonParsingStack stack;
    if (!object->fromJson(parse(text), stack)) {
        delete object;
        throw std::runtime_error("cannot read " + text + ": " + stack.getErrorString());
    }
    return object;
}

// Quotes a plain string for splicing into JSON text: a"b becomes "a\"b". Just quotes and
// backslashes are escaped, so the input must hold no control characters such as line breaks.
std::string jsonText(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A router document the driver made under a temporary id: the platform gives it its own.
bool isNewRouter(const tesk::driver::RestRequest& request, const tesk::json::Value& body) {
    // The negative id marks the temporary document, and exactly two URI parts mean the document
    // itself; a PUT to a deeper path of the same device has more parts and must not be confirmed
    // as a creation.
    if (request.getMethod() != tesk::driver::RestRequest::PUT || !request.getUri().isNeg() ||
        request.getUri().getParts().size() != 2 || !body.isObject())
        return false;
    const tesk::json::Value* meta = body.findProperty("meta");
    const tesk::json::Value* type = meta != nullptr ? meta->findProperty("type") : nullptr;
    return type != nullptr && type->isString() && type->asString() == "/~/type/dev/configServer";
}

}  // namespace

// ---- the platform --------------------------------------------------------------------------

bool PlatformRouter::send(tesk::base::Message* message, int32_t, tesk::base::MessageQueue::MessagePrio) {
    // The router owns the message from here on, so each return below frees it; request is a
    // borrowed view of the same object and must not outlive this call.
    std::unique_ptr<tesk::base::Message> owned(message);
    auto* request = dynamic_cast<tesk::driver::RestRequest*>(message);
    // Messages of other kinds are swallowed and reported as sent, and they don't appear in the
    // record.
    if (request == nullptr) return true;
    Sent sent;
    sent.method = request->getMethodAsString();
    sent.url = request->getUri().toString();
    tesk::json::Value body;
    // A body can be held as a schema object or as plain JSON; both end up as one JSON value, so
    // the record looks the same for either.
    if (const tesk::base::JsonSchema* object = request->getBodyAsSchemaObj())
        object->toJson(body);
    else if (request->hasBody())
        body = request->getBody();
    if (!body.isNull()) sent.body = body.stringify(0);
    tesk::base::MessageQueue* queue = nullptr;
    int id = 0;
    {
        // Recording the message and drawing the id happen under one lock, so concurrent senders
        // can't get the same id. The queue send below stays outside it, since that call may wait
        // and would hold up other users of the record.
        std::lock_guard<std::mutex> g(_lock);
        _sent.push_back(sent);
        if (confirmCreates && isNewRouter(*request, body)) {
            queue = _queue;
            id = _nextId++;
        }
    }
    // The confirmation is a PUT to the temporary URI whose body carries the new id: the first
    // created router gets 1000, the next 1001. The recorded text was made earlier and keeps the
    // temporary id. The driver sees the confirmation at a later pump, not during this call.
    if (queue != nullptr) {
        // The platform takes the new device under an id of its own.
        body["meta"]["id"] = tesk::json::Value(id);
        auto* confirm = new tesk::driver::RestRequest();
        confirm->setMethod(tesk::driver::RestRequest::PUT);
        confirm->setUri(request->getUri());
        confirm->setReceiveTime(nullptr);
        confirm->setBodyAsSchemaObj(read<tesk::schema::Device>(body.stringify(0)));
        (void)queue->send(confirm, 10000, tesk::base::MessageQueue::normal);
    }
    return true;
}

// Counts the requests recorded since the last clear; nothing is ever waiting here, because send
// finishes with a message at once.
int64_t PlatformRouter::getMessageCount() {
    std::lock_guard<std::mutex> g(_lock);
    return static_cast<int64_t>(_sent.size());
}

// Returns a copy, so a test can walk through it while the driver goes on sending.
std::vector<PlatformRouter::Sent> PlatformRouter::sent() {
    std::lock_guard<std::mutex> g(_lock);
    return _sent;
}

// The URL is matched by substring: "/~/100" also counts requests to "/~/1000". An empty urlPart
// counts all requests with that method.
size_t PlatformRouter::count(const std::string& method, const std::string& urlPart) {
    std::lock_guard<std::mutex> g(_lock);
    size_t n = 0;
    for (const Sent& s : _sent)
        if (s.method == method && s.url.find(urlPart) != std::string::npos) ++n;
    return n;
}

// Empties the record but leaves the id counter alone, so ids handed out later still differ from
// those already in use.
void PlatformRouter::clear() {
    std::lock_guard<std::mutex> g(_lock);
    _sent.clear();
}

// ---- the world -----------------------------------------------------------------------------

ServedChannelWorld::ServedChannelWorld(const WorldOptions& options) : _driver(new LonDriver(0)) {
    // The presence of the variable is what counts, not its value.
    if (std::getenv("CFGSRV_TEST_DEBUG") != nullptr) tesk::base::Logger::setLogLevel("debug");
    _port = options.port != 0 ? options.port : freeUdpPort();
    // This is a copy, so the changes take effect only through setDriverConfig below. The time
    // scale is written after the extra options and wins over an entry with the same key; 0.05
    // becomes "0.050000".
    tesk::driver::Driver::DriverConfig config = _driver->getDriverConfig();
    config.options = options.options;
    config.options[tesk::lon_ltip_config_server::CfgSrvDriverChannel::kTimeScaleOption] =
        std::to_string(options.timeScale);
    _driver->setDriverConfig(config);
    // Configuration, router and queue are in place before init, so whatever the driver sends from
    // its start on is recorded and can be confirmed.
    _driver->setMessageRouter(&router);
    router.setDriverQueue(_driver->getMessageQueue());
    tesk::lon_driver::LonDriverTestAccess::init(*_driver);
    (void)_driver->getCheckLtLinkTimer().stop();

    // The host the driver runs on: the configuration server's address.
    tesk::schema::Host host;
    host.getMeta().setAddress(dotted(kServerAddress));
    _driver->getCfgSrvDriver()->onRelatedObjectUpdate("meta/host", "host", host);

    // The channel comes first because the interface document links to it by its URI.
    std::string id;
    _lonChannel = dynamic_cast<tesk::lon_driver::DriverChannel*>(
        _driver->getChannel(_driver->createDriverChannel(id, "IP-70", 0, "", "", "")));
    auto* cfg = read<tesk::schema::Device>(R"({"meta":{"type":"/~/type/dev/LON/NI/local.json","label":"LON NI",)"
                                           R"("link":{"niface":"/~/30","channel":")" +
                                           _lonChannel->getUri().toString() + R"("}}})");
    _ni = dynamic_cast<DriverDevice*>(_driver->createDevice(cfg));
    _ni->setCfg(cfg, true);
    _ni->setDriver(_driver.get());
    (void)_driver->addDevice(_ni);

    // Values are JSON text, not plain strings: enable is a bare true, autoMember the string
    // "true". With portJson set, the block gets that text, while port() still returns the number
    // chosen above.
    std::map<std::string, std::string> values = {
        {"enable", options.enable ? "true" : "false"},
        {"cfgSrvPort", options.portJson.empty() ? std::to_string(_port) : options.portJson},
        {"mode", jsonText(options.mode)},
        {"autoMember", options.autoMember ? "\"true\"" : "\"false\""},
        {"existing", options.existing},
        {"authentication", options.authentication ? "true" : "false"},
        {"authenticationKey", jsonText(options.key)},
        {"configurationDump", jsonText(options.dump)},
        {"channelTimeout", "0"},
        {"aggregationTime", "0"},
        {"reorderTimeout", "100"},
    };
    std::string dps;
    // Appends one datapoint, with a comma before all but the first. A value gives
    // "enable":{"cfg":{},"dat":{"value":true}}; a null pointer gives "scan":{"cfg":{},"dat":{}}, a
    // datapoint that exists but has no value yet.
    auto add = [&](const std::string& name, const std::string* value) {
        dps += std::string(dps.empty() ? "" : ",") + "\"" + name + R"(":{"cfg":{},"dat":{)" +
               (value != nullptr ? "\"value\":" + *value : std::string()) + "}}";
    };
    for (const auto& v : values) add(v.first, &v.second);
    for (const char* name : {"updateDevices", "startAddress", "endAddress", "startPort", "endPort", "scan", "found",
                             "progress", "blacklist", "population", "count", "executing", "ready", "error"})
        add(name, nullptr);
    tesk::schema::fragment::DeviceFb fragment;
    tesk::base::JsonParsingStack stack;
    if (!fragment.fromJson(parse(R"({"meta":{"type":")" + LonIpScanner::type +
                                 R"(","label":"cfgsrv"},"dp":{)" + dps + "}}"),
                           stack))
        throw std::runtime_error(stack.getErrorString());
    _scanner = dynamic_cast<LonIpScanner*>(_ni->addFb("cfgsrv", &fragment));
    // The cast yields null both when no block was made and when it is of another class; stopping
    // here spares the later methods, most of which use _scanner unchecked.
    if (_scanner == nullptr) throw std::runtime_error("no configuration-server scanner");
    if (options.initialise) initialise();
    pump(10);
}

// The driver is destroyed while the router it points to still exists. Pointers a test got from
// this world, such as ni() or scanner(), must not be used afterwards.
ServedChannelWorld::~ServedChannelWorld() { _driver.reset(); }

// Asks the scanner at each call instead of keeping the pointer, so the answer follows the block's
// current state and may be null.
tesk::lon_ltip_config_server::CfgSrvDriverChannel* ServedChannelWorld::channel() const {
    return _scanner != nullptr ? _scanner->getChannel() : nullptr;
}

std::string ServedChannelWorld::channelUri() const { return _lonChannel->getUri().toString(); }

// The address serves as both ipAddress and hostName. Arguments are spliced in unescaped, and
// extraAddressJson lands right after the last address entry, so it must start with a comma, as in
// ,"key":"value".
std::string ServedChannelWorld::routerDocument(int id, const std::string& address, int port,
                                               const std::string& uniqueId, const std::string& extraAddressJson) const {
    return R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/dev/configServer","label":"r)" +
           std::to_string(id) + R"(","uniqueId":")" + uniqueId + R"(","link":{"channel":")" + channelUri() +
           R"("},"address":{"ipAddress":")" + address + R"(","hostName":")" + address + R"(","ipPort":)" +
           std::to_string(port) + R"(,"disabled":"false")" + extraAddressJson + "}}}";
}

// Call this by hand when the world was built with initialise set to false, for instance to arrange
// something before the driver is ready.
void ServedChannelWorld::initialise() {
    _driver->sendDriverInitiated();
    pump(20);
    // The interface probe of an initialised driver has no interfaces to find here.
    (void)_driver->getCheckInitialObjectsTimer().stop();
}

// Waits for records until the deadline, then keeps taking them with zero wait until the queue is
// empty. So pump(0) still handles what is queued, and a call can outlast ms while records keep
// coming.
void ServedChannelWorld::pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int32_t wait = left.count() > 0 ? static_cast<int32_t>(left.count()) : 0;
        // Measured before the record is taken out, so the peak includes the one about to be
        // handled.
        const uint32_t size = _driver->getMessageQueue()->getSize();
        if (size > queuePeak) queuePeak = size;
        std::unique_ptr<tesk::base::StaticMessage> record(
            _driver->getMessageQueue()->receive(wait, tesk::base::MessageQueue::low));
        if (record && dynamic_cast<tesk::lon_ltip_config_server::UpdateMsg*>(record->getDynamicMessage()) != nullptr)
            ++updateMessages;
        if (record) tesk::lon_driver::LonDriverTestAccess::processRecord(*_driver, *record);
        // An empty receive ends the loop only once the time is used up; an earlier one just goes
        // round again with the time left.
        if (!record && wait == 0) return;
    }
}

// Checks before each 10 ms slice, so a condition that already holds returns without handling
// anything. With ms at 0 it is a plain check with no pumping.
bool ServedChannelWorld::pumpUntil(const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        pump(10);
    }
    // The last slice may have made the condition true just as time ran out, so it is checked once
    // more.
    return condition();
}

// Takes JSON text, so a string needs its own quotes: "\"standard\"". The value is set in place
// without a queue record; the short pump then handles what the write set off.
void ServedChannelWorld::writeDp(const std::string& name, const std::string& jsonValue) {
    tesk::driver::Dp* dp = _scanner->getDpByName(name);
    if (dp == nullptr) throw std::runtime_error("no datapoint " + name);
    dp->datChangeable()->setValue(new tesk::json::Value(parse(jsonValue)));
    // What the platform wrote is not sent back to it.
    _ni->applyDatChangesToOrigin(*dp);
    dp->afterUpdateDat(false);
    pump(5);
}

void ServedChannelWorld::putDevice(DriverDevice& device, const std::map<std::string, std::string>& address) {
    // Works on a clone, so the device keeps its present configuration until the driver handles the
    // request and can compare old with new.
    auto* cfg = static_cast<tesk::schema::Device*>(device.getCfg()->clone());
    auto* values = dynamic_cast<tesk::schema::fragment::deviceaddress::Object*>(cfg->getMeta().getAddress());
    // Null means either no address or one of another kind; both are replaced by an empty key-value
    // object. With an existing object, keys not named by the caller keep their values.
    if (values == nullptr) {
        values = new tesk::schema::fragment::deviceaddress::Object();
        cfg->getMeta().setAddress(values);
    }
    for (const auto& entry : address) values->getValue()[entry.first] = parse(entry.second);
    auto* request = new tesk::driver::RestRequest();
    request->setMethod(tesk::driver::RestRequest::PUT);
    request->setUri(device.getUri());
    request->setReceiveTime(nullptr);
    request->setBodyAsSchemaObj(cfg);
    (void)_driver->getMessageQueue()->send(request, 10000, tesk::base::MessageQueue::normal);
    pump(5);
}

// The URI is derived from meta.id in the document, so the two can't disagree. The body is turned
// into a schema object before sending, the form putDevice sends too.
void ServedChannelWorld::putNewDevice(const std::string& documentJson) {
    const tesk::json::Value body = parse(documentJson);
    auto* request = new tesk::driver::RestRequest();
    request->setMethod(tesk::driver::RestRequest::PUT);
    request->setUri(tesk::base::Uri::getIdUri(body["meta"]["id"].asInt32()));
    request->setReceiveTime(nullptr);
    request->setBody(body);
    request->convertBodyToSchemaObject();
    (void)_driver->getMessageQueue()->send(request, 10000, tesk::base::MessageQueue::normal);
    pump(5);
}

// The driver can handle the delete within the pump below, so look the device up again afterwards
// rather than keep using the reference.
void ServedChannelWorld::deleteDevice(DriverDevice& device) {
    auto* request = new tesk::driver::RestRequest();
    request->setMethod(tesk::driver::RestRequest::DELETE);
    request->setUri(device.getUri());
    request->setReceiveTime(nullptr);
    (void)_driver->getMessageQueue()->send(request, 10000, tesk::base::MessageQueue::normal);
    pump(5);
}

// Runs the command directly and does not pump, so work it leaves in the queue waits for the next
// pump. Arguments that are not a JSON object are ignored, and the command runs without any.
std::string ServedChannelWorld::command(const std::string& name, const std::string& argsJson) {
    tesk::driver::Command command;
    command.setName(name);
    auto* cmd = new tesk::schema::fragment::Cmd();
    const tesk::json::Value args = parse(argsJson);
    if (args.isObject())
        for (const auto& entry : args.getPropertyMap()) cmd->getArg()[entry.first] = entry.second;
    command.setCmd(cmd);
    _driver->onServiceCommand(command);
    const tesk::schema::fragment::Cmd* result = command.getCmd();
    std::string text = tesk::schema::fragment::Cmd::toString(result->getProcessingState());
    if (result->getResult() != nullptr) text += " " + result->getResult()->stringify(0);
    return text;
}

std::vector<DriverDevice*> ServedChannelWorld::routerDevices() {
    std::vector<DriverDevice*> out;
    for (const auto& entry : _driver->getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        // Routers still under a temporary negative id are left out; they show up once the
        // confirmation has been pumped and they carry a positive id.
        if (device != nullptr && device->isConfigServerObject() && device->getId() > 0) out.push_back(device);
    }
    return out;
}

// Compares the text exactly, so upper and lower case hex digits differ. Returns null when no
// router matches; with duplicates, the first one wins.
DriverDevice* ServedChannelWorld::routerByNeuronId(const std::string& hex) {
    for (DriverDevice* device : routerDevices())
        if (device->getCfg()->getMeta().getUniqueId() == hex) return device;
    return nullptr;
}

// Flags present but false are skipped: a true, b false, c true gives "a,c". No configuration and
// no set flag both give an empty text.
std::string ServedChannelWorld::statusOf(const DriverDevice& device) {
    std::string out;
    if (device.getCfg() == nullptr) return out;
    for (const auto& entry : device.getCfg()->getMeta().getStatus()) {
        if (!entry.second) continue;
        if (!out.empty()) out += ",";
        out += entry.first;
    }
    return out;
}

bool ServedChannelWorld::hasStatus(const DriverDevice& device, const std::string& word) {
    return device.getCfg() != nullptr &&
           tesk::util::SchemaUtil::isStatus(device.getCfg()->getMeta().getStatus(), word, true);
}

// The text is JSON, so a string value comes back with its quotes, and "(none)" can't be mistaken
// for a real value.
std::string ServedChannelWorld::dp(const std::string& name) {
    const tesk::json::Value* v = _scanner->getDpValueObj(name);
    return v != nullptr ? v->stringify(0) : std::string("(none)");
}

// Installed ids come first, then autoinstall ones; an id in both lists appears twice. A missing
// list or one that is not an array adds nothing.
std::vector<int> ServedChannelWorld::existingIds() {
    std::vector<int> ids;
    const tesk::json::Value* existing = _scanner->getExisting();
    if (existing == nullptr) return ids;
    for (const char* list : {"installed", "autoinstall"}) {
        const tesk::json::Value* l = existing->findProperty(list);
        if (l == nullptr || !l->isArray()) continue;
        for (uint32_t i = 0; i < l->getSize(); ++i) ids.push_back((*l)[i].asInt32());
    }
    return ids;
}

}  // namespace cfgsrv_test
