/*
 * Turns the JSON text of a description into the object model of the server, the catalog and the
 * networks. The text is parsed, its nesting is checked, and Builder then walks it top down,
 * reading members through Reader, which checks types and ranges. Builder works in an order that
 * lets later parts refer to earlier ones: channels with their devices, then routers, then
 * subsystems, and faults after all networks. The first wrong value throws a Refusal with its JSON
 * path, and loadDescription turns that into an error text and a null model, so a half-built model
 * never gets out.
 */
#include "platform/LnsObjectServer/impl/Loader.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "platform/LnsObjectServer/impl/Utf.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

namespace lns::impl {

namespace {

using tesk::json::Value;

// Carries the finished message from any depth of the walk up to loadDescription. It is no
// std::exception, so it has a handler of its own there.
struct Refusal {
    std::string text;
};

// An empty path stands for the whole description, as in "the description: is no JSON object".
[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw Refusal{(path.empty() ? std::string("the description") : path) + ": " + why};
}

// The two forms build paths step by step: "networks", then "networks[0]", then "networks[0].name".
// The nodes get the same paths, and the faults name them in this form.
std::string at(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
std::string at(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// Arrays and objects nested no deeper than the limit, before anything else is read.
void checkDepth(const Value& value, int depth, std::vector<std::string>& path) {
    // Only arrays and objects count as levels. The root is level 1, so a description nested
    // exactly as deep as the limit still passes.
    if (!value.isArray() && !value.isObject()) return;
    if (depth > maxDescriptionDepth) {
        std::string text;
        // The pieces already hold their dots and brackets, so they are simply joined, and only
        // when there is something to refuse.
        for (const std::string& p : path) text += p;
        refuse(text, "nested deeper than " + std::to_string(maxDescriptionDepth) + " levels");
    }
    if (value.isArray()) {
        const auto& items = value.getArray();
        for (std::size_t i = 0; i < items.size(); ++i) {
            // An array may hold null pointers as entries; they have no depth. Reader::array
            // replaces them by a null value.
            if (items[i] == nullptr) continue;
            path.push_back("[" + std::to_string(i) + "]");
            checkDepth(*items[i], depth + 1, path);
            path.pop_back();
        }
        return;
    }
    for (const auto& member : value.getPropertyMap()) {
        // The first piece gets no dot, so the joined text has the same form as the paths of at().
        path.push_back((path.empty() ? "" : ".") + member.first);
        checkDepth(member.second, depth + 1, path);
        path.pop_back();
    }
}

// Typed members of an object of the description; an absent or null member gives the default.
class Reader {
public:
    // Keeps a reference to the object, not a copy, so the parsed tree must outlive the reader.
    // Refusing anything but an object here lets the other methods look up properties without
    // checking again.
    Reader(const Value& object, std::string path) : _object(object), _path(std::move(path)) {
        if (!object.isObject()) refuse(_path, "is no object");
    }
    const std::string& path() const { return _path; }

    // The other methods go through this lookup, which is why null and absent count the same for
    // each of them, has() included.
    const Value* member(const std::string& key) const {
        const Value* v = _object.findProperty(key);
        return v != nullptr && !v->isNull() ? v : nullptr;
    }
    bool has(const std::string& key) const { return member(key) != nullptr; }

    Text text(const std::string& key) const {
        const Value* v = member(key);
        if (v == nullptr) return Text();
        if (!v->isString()) refuse(at(_path, key), "is no text");
        bool valid = true;
        Text out = toWide(v->asString(), &valid);
        // Conversion would put U+FFFD in place of bad bytes; the flag makes the text refused
        // rather than changed.
        if (!valid) refuse(at(_path, key), "is no UTF-8 text");
        // The limit counts UTF-16 units after conversion, so a character outside the basic plane
        // counts twice.
        if (out.size() > maxTextUnits) refuse(at(_path, key), "text longer than " + std::to_string(maxTextUnits));
        return out;
    }
    // Both bounds are inclusive, and kind ends the message: 40000 read by i16 gives "40000 is no
    // 16-bit value". The fallback is returned without a range check, so it must already fit the
    // caller's type.
    int64_t integer(const std::string& key, int64_t fallback, int64_t low, int64_t high, const char* kind) const {
        const Value* v = member(key);
        if (v == nullptr) return fallback;
        if (!v->isInteger()) refuse(at(_path, key), "is no integer");
        const int64_t n = v->asInt64();
        if (n < low || n > high) refuse(at(_path, key), std::to_string(n) + " is no " + kind);
        return n;
    }
    int16_t i16(const std::string& key, int16_t fallback) const {
        return static_cast<int16_t>(integer(key, fallback, -32768, 32767, "16-bit value"));
    }
    int32_t i32(const std::string& key, int32_t fallback) const {
        return static_cast<int32_t>(integer(key, fallback, INT32_MIN, INT32_MAX, "32-bit value"));
    }
    bool boolean(const std::string& key, bool fallback) const {
        const Value* v = member(key);
        if (v == nullptr) return fallback;
        if (!v->isBoolean()) refuse(at(_path, key), "is no boolean");
        return v->asInt32() != 0;
    }
    // The entries of an array member; none when it is absent or null.
    std::vector<const Value*> array(const std::string& key) const {
        const Value* v = member(key);
        if (v == nullptr) return {};
        if (!v->isArray()) refuse(at(_path, key), "is no array");
        std::vector<const Value*> out;
        // Null entries stay in the list, so an index here is the index in the description and in
        // the paths. The caller decides about them: network interfaces accept null, while a Reader
        // made on one refuses it.
        for (const Value* item : v->getArray()) out.push_back(item != nullptr ? item : &Value::nullValue);
        return out;
    }

private:
    const Value& _object;
    std::string _path;
};

// Fills one model in a single pass. The model must be new, as entries are appended to its lists
// and nothing is cleared.
class Builder {
public:
    Builder(Model& model) : _model(model) {}

    void root(const Value& description) {
        Reader r(description, "");
        if (r.has("installPath")) {
            _model.installPath = toNarrow(r.text("installPath"));
            // Tells an empty path from an absent one, since both leave the same text in
            // installPath.
            _model.hasInstallPath = true;
        }
        if (const Value* server = r.member("objectServer")) objectServer(*server);
        if (const Value* catalog = r.member("catalog")) this->catalog(*catalog);
        const auto networks = r.array("networks");
        for (std::size_t i = 0; i < networks.size(); ++i) network(*networks[i], at("networks", i));
        // Faults come last because each must name a node that already exists.
        const auto faults = r.array("faults");
        for (std::size_t i = 0; i < faults.size(); ++i) fault(*faults[i], at("faults", i));
    }

private:
    void objectServer(const Value& value) {
        Reader r(value, "objectServer");
        ServerNode& s = _model.server;
        // These defaults hold for an objectServer object that lacks the member. Without the object
        // itself this method does not run, and the node keeps its own initial values.
        s._registered = r.boolean("registered", true);
        s._registersOnRetry = r.boolean("registersOnRetry", false);
        s._open = r.boolean("isOpen", false);
        s._openSucceeds = r.boolean("openSucceeds", true);
        s._version = r.text("version");
        const auto locales = r.array("locales");
        for (std::size_t i = 0; i < locales.size(); ++i) {
            Reader l(*locales[i], at(at(r.path(), "locales"), i));
            auto node = std::make_unique<LocaleNode>(_model, at("objectServer.locales", i));
            node->_name = l.text("name");
            if (const Value* values = l.member("values")) {
                Reader v(*values, at(l.path(), "values"));
                for (const auto& entry : values->getPropertyMap()) {
                    const std::string& key = entry.first;
                    int32_t number = -1;
                    // Takes one or two digits and nothing else, so "8" gives 8, while "-1", "8a"
                    // and "100" keep -1 and are refused below. It also means that stoi cannot
                    // throw.
                    if (!key.empty() && key.size() <= 2 && std::isdigit(static_cast<unsigned char>(key[0])) != 0 &&
                        std::isdigit(static_cast<unsigned char>(key.back())) != 0)
                        number = std::stoi(key);
                    // The entry number fixes the type, not the JSON value: a number given for a
                    // text entry is refused. A null value is stored as an empty text or 0.
                    const Variant::Type type = number < 0 ? Variant::VT_Empty : LocaleNode::typeOf(number);
                    if (type == Variant::VT_Empty) refuse(at(v.path(), key), "is no read entry of a locale");
                    Variant value;
                    value.type = type;
                    if (type == Variant::VT_Bstr) value.str = v.text(key);
                    else if (type == Variant::VT_I2) value.number = v.i16(key, 0);
                    else value.number = v.i32(key, 0);
                    node->_values[number] = value;
                }
            }
            _model.locales._locales.push_back(std::move(node));
        }
    }

    void catalog(const Value& value) {
        Reader r(value, "catalog");
        CatalogNode& c = _model.catalog;
        c._available = r.boolean("available", true);
        c._openResult = r.i32("openResult", 0);
        const auto files = r.array("files");
        for (std::size_t i = 0; i < files.size(); ++i) {
            Reader f(*files[i], at(at(r.path(), "files"), i));
            const int32_t scope = static_cast<int32_t>(f.integer("scope", 0, 0, 6, "scope from 0 to 6"));
            const int32_t kind = static_cast<int32_t>(f.integer("kind", 0, 0, 5, "kind from 0 to 5"));
            // Program id, scope and kind together are the key; a later file with the same three
            // replaces the earlier one.
            c._files[std::make_tuple(f.text("programId"), scope, kind)] = f.text("fileName");
        }
    }

    template <class Key>
    static void unique(std::set<Key>& seen, Key key, const std::string& path) {
        // An absent handle counts as 0, so two channels without one are refused as "handle 0
        // twice". Each kind of object has its own set, so a device and a router may share a
        // number.
        if (!seen.insert(key).second) refuse(path, "handle " + std::to_string(key) + " twice in the network");
    }

    // Builds one network from its channels down to its subsystems. The handle maps are local, so a
    // reference can only reach objects of the same network.
    void network(const Value& value, const std::string& path) {
        Reader r(value, path);
        // The own list holds the nodes by unique_ptr and items holds plain pointers to them. A
        // node therefore keeps its address when the lists grow, and the references and maps used
        // below stay valid.
        _model.ownNetworks.push_back(std::make_unique<NetworkNode>(_model, path));
        NetworkNode& n = *_model.ownNetworks.back();
        _model.networks.items.push_back(&n);
        n._name = r.text("name");
        n._description = r.text("description");
        n._databasePath = r.text("databasePath");
        n._openState = r.i16("openState", 1);
        n._handle = r.i32("handle", -1);
        if (r.has("networkInterfaces")) {
            // An empty array gives a collection with no entries, which differs from a network that
            // has no collection.
            n._hasInterfaces = true;
            const auto interfaces = r.array("networkInterfaces");
            for (std::size_t i = 0; i < interfaces.size(); ++i) {
                if (interfaces[i]->isNull()) {
                    // The empty place is kept, so the interfaces after it keep their numbers.
                    n._interfaces.items.push_back(nullptr);
                    continue;
                }
                const std::string p = at(at(path, "networkInterfaces"), i);
                // The range is tested on the 64-bit value, before asInt32 narrows it below.
                if (!interfaces[i]->isInteger() || interfaces[i]->asInt64() < INT32_MIN ||
                    interfaces[i]->asInt64() > INT32_MAX)
                    refuse(p, "is no 32-bit device handle");
                n._ownInterfaces.push_back(std::make_unique<InterfaceNode>(_model, p));
                n._ownInterfaces.back()->_deviceHandle = interfaces[i]->asInt32();
                n._interfaces.items.push_back(n._ownInterfaces.back().get());
            }
        }

        std::map<int32_t, DeviceNode*> devices;
        std::map<int16_t, ChannelNode*> channels;
        std::set<int32_t> deviceHandles;
        std::set<int16_t> channelHandles;
        const auto channelList = r.array("channels");
        for (std::size_t i = 0; i < channelList.size(); ++i) {
            const std::string cp = at(at(path, "channels"), i);
            Reader c(*channelList[i], cp);
            n._ownChannels.push_back(std::make_unique<ChannelNode>(_model, cp));
            ChannelNode& channel = *n._ownChannels.back();
            n._channels.items.push_back(&channel);
            channel._name = c.text("name");
            channel._transceiverId = c.i16("transceiverId", -1);
            channel._handle = c.i16("handle", 0);
            // Checked before the map is written, so no channel can silently take the place of
            // another under the same handle.
            unique(channelHandles, channel._handle, at(cp, "handle"));
            channels[channel._handle] = &channel;
            const auto deviceList = c.array("devices");
            for (std::size_t k = 0; k < deviceList.size(); ++k) {
                const std::string dp = at(at(cp, "devices"), k);
                Reader d(*deviceList[k], dp);
                channel._ownDevices.push_back(std::make_unique<DeviceNode>(_model, dp));
                DeviceNode& device = *channel._ownDevices.back();
                channel._devices.items.push_back(&device);
                device._name = d.text("name");
                device._description = d.text("description");
                device._neuronId = d.text("neuronId");
                device._nodeId = d.i16("nodeId", 0);
                device._subnet = d.i16("subnet", 0);
                device._handle = d.i32("handle", 0);
                device._location = d.text("location");
                device._programId = d.text("programId");
                device._authenticationKey = d.text("authenticationKey");
                if (const Value* templ = d.member("template")) {
                    Reader t(*templ, at(dp, "template"));
                    device._template = std::make_unique<TemplateNode>(_model, at(dp, "template"));
                    device._template->eid = t.text("eid");
                    device._template->text = t.text("template");
                }
                // The set spans all channels of the network: handle 5 on two different channels is
                // refused too.
                unique(deviceHandles, device._handle, at(dp, "handle"));
                devices[device._handle] = &device;
            }
        }

        std::map<int16_t, RouterNode*> routers;
        std::set<int16_t> routerHandles;
        const auto routerList = r.array("routers");
        for (std::size_t i = 0; i < routerList.size(); ++i) {
            const std::string rp = at(at(path, "routers"), i);
            Reader rr(*routerList[i], rp);
            n._ownRouters.push_back(std::make_unique<RouterNode>(_model, rp));
            RouterNode& router = *n._ownRouters.back();
            router._name = rr.text("name");
            router._description = rr.text("description");
            router._handle = rr.i16("handle", 0);
            router._location = rr.text("location");
            router._class = rr.i16("class", 0);
            router._authenticationKey = rr.text("authenticationKey");
            unique(routerHandles, router._handle, at(rp, "handle"));
            routers[router._handle] = &router;
            // Both sides are read by the same code; the address tells which key belongs to the
            // side.
            for (SideNode* side : {&router._sideA, &router._sideB}) {
                const std::string key = side == &router._sideA ? "sideA" : "sideB";
                if (!rr.has(key)) refuse(at(rp, key), "is missing");
                Reader s(*rr.member(key), at(rp, key));
                // Asked for explicitly because i16 would give 0 for an absent member, and 0 can be
                // the handle of a real channel.
                if (!s.has("channel")) refuse(at(s.path(), "channel"), "is missing");
                side->_channelHandle = s.i16("channel", 0);
                auto found = channels.find(side->_channelHandle);
                if (found == channels.end())
                    refuse(at(s.path(), "channel"), "no channel has handle " + std::to_string(side->_channelHandle));
                side->_channel = found->second;
                side->_neuronId = s.text("neuronId");
                side->_programId = s.text("programId");
                side->_nodeId = s.i16("nodeId", 0);
                side->_subnet = s.i16("subnet", 0);
            }
            // Channels are compared by node. With one channel on both sides the router would be
            // listed twice among that channel's routers.
            if (router._sideA._channel == router._sideB._channel)
                refuse(rp, "both sides on channel " + std::to_string(router._sideA._channelHandle));
            // A channel's routers are those with a side on it, in the network's order.
            router._sideA._channel->_routers.items.push_back(&router);
            // Both channels point to the same router node, which the network owns.
            router._sideB._channel->_routers.items.push_back(&router);
        }

        if (const Value* system = r.member("system")) {
            const std::string sp = at(path, "system");
            Reader s(*system, sp);
            n._system = std::make_unique<SystemNode>(_model, sp);
            n._systems._system = n._system.get();
            n._system->_domainId = s.text("domainId");
            // The device and router maps must be complete by now, since subsystems name their
            // members by handle.
            subsystems(s, n._system->_own, n._system->_subsystems, devices, routers);
        }
    }

    // Reads the subsystems of one owner, the system or another subsystem, and calls itself for
    // those below. The depth of these calls is bounded because checkDepth has already limited the
    // nesting. Devices and routers are only pointed to here, so one device may appear in several
    // subsystems.
    void subsystems(const Reader& owner, std::vector<std::unique_ptr<SubsystemNode>>& own, SubsystemList& list,
                    const std::map<int32_t, DeviceNode*>& devices, const std::map<int16_t, RouterNode*>& routers) {
        const auto entries = owner.array("subsystems");
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string p = at(at(owner.path(), "subsystems"), i);
            Reader s(*entries[i], p);
            own.push_back(std::make_unique<SubsystemNode>(_model, p));
            SubsystemNode& node = *own.back();
            list.items.push_back(&node);
            node._name = s.text("name");
            const auto memberDevices = s.array("devices");
            for (std::size_t k = 0; k < memberDevices.size(); ++k) {
                const Value& h = *memberDevices[k];
                // The range is tested before the cast: 4294967297 would otherwise become 1 and
                // pick the device with handle 1. A value that is no integer ends in the same
                // refusal as an unknown handle.
                const bool fits = h.isInteger() && h.asInt64() >= INT32_MIN && h.asInt64() <= INT32_MAX;
                auto found = fits ? devices.find(static_cast<int32_t>(h.asInt64())) : devices.end();
                if (found == devices.end()) refuse(at(at(p, "devices"), k), "names no device of the network");
                node._devices.items.push_back(found->second);
            }
            const auto memberRouters = s.array("routers");
            for (std::size_t k = 0; k < memberRouters.size(); ++k) {
                const Value& h = *memberRouters[k];
                // The same guard for 16 bits, where 65537 would become 1.
                const bool small = h.isInteger() && h.asInt64() >= -32768 && h.asInt64() <= 32767;
                auto found = small ? routers.find(static_cast<int16_t>(h.asInt64())) : routers.end();
                if (found == routers.end()) refuse(at(at(p, "routers"), k), "names no router of the network");
                node._routers.items.push_back(found->second);
            }
            subsystems(s, node._own, node._subsystems, devices, routers);
        }
    }

    void fault(const Value& value, const std::string& path) {
        Reader r(value, path);
        const std::string where = toNarrow(r.text("at"));
        // The last dot parts the node from its member: "networks[0].channels[1].name" gives the
        // node "networks[0].channels[1]" and the member "name".
        const std::size_t dot = where.rfind('.');
        Node* node = dot != std::string::npos ? _model.resolve(where.substr(0, dot)) : nullptr;
        // A text without a dot leaves node null, so the test stops before dot is used.
        if (node == nullptr || !node->hasMember(where.substr(dot + 1)))
            refuse(at(path, "at"), "'" + where + "' names no member of the database");
        // The range takes in both the signed and the unsigned form. For example 2147500037 and
        // -2147467259 both give 0x80004005, which is E_Fail, also the default.
        Model::Fault f;
        // HRESULTs are often written as unsigned 32-bit numbers.
        f.hresult = static_cast<int32_t>(static_cast<uint32_t>(r.integer("hresult", E_Fail, INT32_MIN, UINT32_MAX,
                                                                         "32-bit HRESULT")));
        f.times = r.i32("times", -1);
        if (f.times < -1) refuse(at(path, "times"), "is below -1");
        // Stored under the full path, so a second fault for the same member replaces the first.
        _model.faults[where] = f;
    }

    Model& _model;
};

}  // namespace

std::shared_ptr<Model> loadDescription(const std::string& text, const std::shared_ptr<Journal>& journal,
                                       std::string& error) {
    error.clear();
    try {
        // Needed here as well as in ensureLoaded, because text can also come in directly, without
        // a file whose size was checked.
        if (text.size() > maxDescriptionBytes) refuse("", "larger than 16 MiB");
        Value root;
        tesk::json::Parser parser(&root);
        if (parser.parse(text) != tesk::json::Parser::PS_Success) refuse("", "is no JSON text");
        if (!root.isObject()) refuse("", "is no JSON object");
        std::vector<std::string> path;
        // Must run before Builder, whose subsystems method recurses as deep as the description is
        // nested.
        checkDepth(root, 1, path);
        // Owned locally until the return, so a refusal during the build frees whatever was made so
        // far. The nodes copy their values, and the parsed tree can go when this function ends.
        auto model = std::make_shared<Model>(journal);
        Builder(*model).root(root);
        return model;
    } catch (const Refusal& refusal) {
        error = refusal.text;
    } catch (const std::exception& e) {
        // Catches failures other than a refusal, such as running out of memory, so they too end as
        // an error text and a null model.
        error = std::string("the description cannot be read: ") + e.what();
    }
    return nullptr;
}

}  // namespace lns::impl
