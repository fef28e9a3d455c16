/*
 * Answers the calls of the in-memory object server from stored fields. An accessor of a node first
 * goes through Node::call to Model::call, which may write a journal line and may throw a fault,
 * and only then returns its value or a pointer made by Model::share. The catalog takes another
 * way: it writes to the journal directly and reports failure by return code. Model::resolve walks
 * the same objects by path, using each node's child. The strings given to call, to hasMember and
 * to child form one naming scheme, so a renamed member has to change in all of them.
 */
#include "platform/LnsObjectServer/impl/Model.h"

#include "platform/LnsObjectServer/impl/Utf.h"

#include <algorithm>
#include <cstring>

namespace lns::impl {

namespace {

// Exact, case-sensitive comparison against a short list; the hasMember methods with longer lists
// are built on it.
bool oneOf(const std::string& member, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (member == name) return true;
    return false;
}

// The item of a 1-based index.
template <class Item>
Item* at(const std::vector<Item*>& items, int32_t index) {
    // The lower bound is tested first because a negative index cast to size_t would become huge,
    // and 0 would wrap in the subtraction below. With three items, 1 to 3 are served, while 0 and
    // 4 throw DispE_BadIndex.
    if (index < 1 || static_cast<std::size_t>(index) > items.size()) throw ComError{DispE_BadIndex};
    return items[static_cast<std::size_t>(index) - 1];
}

// Path lookup counts from 0, unlike at() above, and an index out of range gives null instead of an
// exception, because resolve treats null as "no such object".
template <class Owned>
Node* childAt(const std::vector<std::unique_ptr<Owned>>& own, int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= own.size()) return nullptr;
    return own[static_cast<std::size_t>(index)].get();
}

}  // namespace

// ---- nodes and collections -------------------------------------------------------------------

void Node::call(const char* member, const std::string& detail) const { _model->call(_path, member, detail); }

template <class Interface, class Item>
int32_t CollectionNode<Interface, Item>::count() {
    // The call stands before the result so that a due fault throws before anything is returned.
    // The other accessors keep this order too.
    call("count");
    return static_cast<int32_t>(items.size());
}

template <class Interface, class Item>
std::shared_ptr<Item> CollectionNode<Interface, Item>::item(int32_t index) {
    call("item");
    // A null entry is a valid item: share turns it into an empty pointer, while an index out of
    // range throws.
    return model().share(at(items, index));
}

// The member templates are defined in this source file, so other files can link only against the
// instantiations listed here. A collection of a new type needs its own line.
template class CollectionNode<Devices, Device>;
template class CollectionNode<Routers, Router>;
template class CollectionNode<Channels, Channel>;
template class CollectionNode<NetworkInterfaces, NetworkInterface>;
template class CollectionNode<Subsystems, Subsystem>;
template class CollectionNode<Networks, Network>;

// ---- devices ---------------------------------------------------------------------------------

Text TemplateNode::eidText() {
    call("eid");
    return eid;
}
Text TemplateNode::templateText() {
    // The member is called "template" in faults and in the journal, although the method has
    // another name. The string counts, not the method name.
    call("template");
    return text;
}

Text DeviceNode::name() {
    call("name");
    return _name;
}
Text DeviceNode::description() {
    call("description");
    return _description;
}
Text DeviceNode::neuronId() {
    call("neuronId");
    return _neuronId;
}
int16_t DeviceNode::nodeId() {
    call("nodeId");
    return _nodeId;
}
int16_t DeviceNode::subnet() {
    call("subnet");
    return _subnet;
}
int32_t DeviceNode::handle() {
    call("handle");
    return _handle;
}
Text DeviceNode::location() {
    call("location");
    return _location;
}
Text DeviceNode::programId() {
    call("programId");
    return _programId;
}
std::shared_ptr<DeviceTemplate> DeviceNode::deviceTemplate() {
    call("template");
    // The explicit type argument makes the node pointer convert to its interface before it is
    // shared. A device without a template yields an empty pointer.
    return model().share<DeviceTemplate>(_template.get());
}
Text DeviceNode::authenticationKey() {
    call("authenticationKey");
    return _authenticationKey;
}
// These names must match the strings the accessors pass to call; a name missing here is not
// reported as a member even though its accessor would raise a fault under it.
bool DeviceNode::hasMember(const std::string& member) const {
    return oneOf(member, {"name", "description", "neuronId", "nodeId", "subnet", "handle", "location", "programId",
                          "template", "authenticationKey"});
}
Node* DeviceNode::child(const std::string& name, int32_t index) {
    // The condition of the ?: is the whole && expression. A template is a single object, so
    // "template[0]" finds nothing and only the bare name does.
    return name == "template" && index < 0 ? _template.get() : nullptr;
}

// ---- routers ---------------------------------------------------------------------------------

std::shared_ptr<Channel> SideNode::channel() {
    call("channel");
    // An unset channel gives an empty pointer, not an error.
    return model().share<Channel>(_channel);
}
Text SideNode::neuronId() {
    call("neuronId");
    return _neuronId;
}
Text SideNode::programId() {
    call("programId");
    return _programId;
}
int16_t SideNode::nodeId() {
    call("nodeId");
    return _nodeId;
}
int16_t SideNode::subnet() {
    call("subnet");
    return _subnet;
}
bool SideNode::hasMember(const std::string& member) const {
    return oneOf(member, {"channel", "neuronId", "programId", "nodeId", "subnet"});
}

Text RouterNode::description() {
    call("description");
    return _description;
}
Text RouterNode::name() {
    call("name");
    return _name;
}
std::shared_ptr<RouterSide> RouterNode::sideB() {
    call("sideB");
    // The side is a part of the router, not a separate allocation. Sharing its address is possible
    // because the returned pointer holds the model, which holds the router.
    return model().share<RouterSide>(&_sideB);
}
std::shared_ptr<RouterSide> RouterNode::sideA() {
    call("sideA");
    return model().share<RouterSide>(&_sideA);
}
int16_t RouterNode::handle() {
    call("handle");
    return _handle;
}
Text RouterNode::location() {
    call("location");
    return _location;
}
int16_t RouterNode::routerClass() {
    call("class");
    return _class;
}
Text RouterNode::authenticationKey() {
    call("authenticationKey");
    return _authenticationKey;
}
bool RouterNode::hasMember(const std::string& member) const {
    return oneOf(member,
                 {"name", "description", "handle", "location", "class", "authenticationKey", "sideA", "sideB"});
}
Node* RouterNode::child(const std::string& name, int32_t index) {
    // Both sides are single objects, so a segment with an index is refused before the names are
    // compared.
    if (index >= 0) return nullptr;
    if (name == "sideA") return &_sideA;
    if (name == "sideB") return &_sideB;
    return nullptr;
}

// ---- channels and networks -------------------------------------------------------------------

Text ChannelNode::name() {
    call("name");
    return _name;
}
int16_t ChannelNode::transceiverId() {
    call("transceiverId");
    return _transceiverId;
}
int16_t ChannelNode::handle() {
    call("handle");
    return _handle;
}
std::shared_ptr<Devices> ChannelNode::devices() {
    call("devices");
    return model().share<Devices>(&_devices);
}
std::shared_ptr<Routers> ChannelNode::routers() {
    call("routers");
    return model().share<Routers>(&_routers);
}
bool ChannelNode::hasMember(const std::string& member) const {
    return oneOf(member, {"name", "transceiverId", "handle", "devices", "routers"});
}
Node* ChannelNode::child(const std::string& name, int32_t index) {
    // The bare name is the collection, an indexed one is a device owned by the channel: "devices"
    // gives &_devices, "devices[0]" the first entry of _ownDevices.
    if (name == "devices") return index < 0 ? &_devices : childAt(_ownDevices, index);
    // Only the collection can be reached from here. A single router is owned by the network and is
    // found below it as "routers[0]".
    if (name == "routers" && index < 0) return &_routers;
    return nullptr;
}

int32_t InterfaceNode::deviceHandle() {
    call("deviceHandle");
    return _deviceHandle;
}

Text SubsystemNode::name() {
    call("name");
    return _name;
}
std::shared_ptr<Devices> SubsystemNode::devices() {
    call("devices");
    return model().share<Devices>(&_devices);
}
std::shared_ptr<Routers> SubsystemNode::routers() {
    call("routers");
    return model().share<Routers>(&_routers);
}
std::shared_ptr<Subsystems> SubsystemNode::subsystems() {
    call("subsystems");
    return model().share<Subsystems>(&_subsystems);
}
bool SubsystemNode::hasMember(const std::string& member) const {
    return oneOf(member, {"name", "devices", "routers", "subsystems"});
}
Node* SubsystemNode::child(const std::string& name, int32_t index) {
    // Subsystems nest, so a path can repeat this step, as in "subsystems[0].subsystems[1]".
    // Devices and routers are only referred to here, which is why they resolve as collections but
    // not by index.
    if (name == "subsystems") return index < 0 ? &_subsystems : childAt(_own, index);
    if (index >= 0) return nullptr;
    if (name == "devices") return &_devices;
    if (name == "routers") return &_routers;
    return nullptr;
}

std::shared_ptr<Subsystems> SystemNode::subsystems() {
    call("subsystems");
    return model().share<Subsystems>(&_subsystems);
}
Text SystemNode::domainId() {
    call("domainId");
    return _domainId;
}
// Opening changes no state; the call exists to be recorded and to fail when a fault is due.
void SystemNode::open() { call("open"); }
bool SystemNode::hasMember(const std::string& member) const {
    return oneOf(member, {"subsystems", "domainId", "open"});
}
Node* SystemNode::child(const std::string& name, int32_t index) {
    if (name != "subsystems") return nullptr;
    return index < 0 ? &_subsystems : childAt(_own, index);
}

std::shared_ptr<System> SystemsNode::item(const Variant& index) {
    call("item");
    // Only integer variants are accepted, and the type is checked before the value, so a string
    // gives a type mismatch and never a bad index.
    if (index.type != Variant::VT_Int && index.type != Variant::VT_I4 && index.type != Variant::VT_I2)
        throw ComError{DispE_TypeMismatch};
    // There is at most one system, so 1 is the sole valid index, and even that fails when no
    // system is set.
    if (index.number != 1 || _system == nullptr) throw ComError{DispE_BadIndex};
    return model().share<System>(_system);
}

std::shared_ptr<Systems> NetworkNode::systems() {
    call("systems");
    return model().share<Systems>(&_systems);
}
Text NetworkNode::name() {
    call("name");
    return _name;
}
Text NetworkNode::description() {
    call("description");
    return _description;
}
Text NetworkNode::databasePath() {
    call("databasePath");
    return _databasePath;
}
std::shared_ptr<Channels> NetworkNode::channels() {
    call("channels");
    return model().share<Channels>(&_channels);
}
std::shared_ptr<NetworkInterfaces> NetworkNode::networkInterfaces() {
    call("networkInterfaces");
    // No interface collection at all (null) is a different answer from an empty collection, whose
    // count is 0.
    return _hasInterfaces ? model().share<NetworkInterfaces>(&_interfaces) : nullptr;
}
int16_t NetworkNode::openState() {
    call("openState");
    return _openState;
}
int32_t NetworkNode::handle() {
    call("handle");
    return _handle;
}
void NetworkNode::open() { call("open"); }
bool NetworkNode::hasMember(const std::string& member) const {
    return oneOf(member, {"systems", "name", "description", "databasePath", "channels", "networkInterfaces",
                          "openState", "handle", "open"});
}
Node* NetworkNode::child(const std::string& name, int32_t index) {
    // "system" exists for paths only and is not a member: a caller reaches the same object through
    // systems and then item 1. Neither "system" nor "systems" takes an index.
    if (name == "system") return index < 0 ? _system.get() : nullptr;
    if (name == "systems") return index < 0 ? &_systems : nullptr;
    if (name == "channels") return index < 0 ? &_channels : childAt(_ownChannels, index);
    // The network has no router collection of its own, so the bare name finds nothing, while
    // "routers[0]" gives the first router it owns.
    if (name == "routers") return index < 0 ? nullptr : childAt(_ownRouters, index);
    if (name == "networkInterfaces") {
        if (!_hasInterfaces) return nullptr;
        return index < 0 ? &_interfaces : childAt(_ownInterfaces, index);
    }
    return nullptr;
}

// ---- locales ---------------------------------------------------------------------------------

Variant::Type LocaleNode::typeOf(int32_t readEntry) {
    // Readable entries are the even numbers from 2 to 40; everything else is no entry.
    if (readEntry < 2 || readEntry > 40 || readEntry % 2 != 0) return Variant::VT_Empty;
    if (readEntry == 36 || readEntry == 38) return Variant::VT_I4;
    // This picks 6, 10, 14 and so on up to 34. Entry 2 also leaves remainder 2 but lies below the
    // range, so it falls through to VT_I2, as do 4, 8 and 40.
    if (readEntry >= 6 && readEntry <= 34 && readEntry % 4 == 2) return Variant::VT_Bstr;
    return Variant::VT_I2;
}

Variant LocaleNode::get(int32_t entry) {
    // The entry number is detail for the journal and no part of the fault key, so a fault on "get"
    // hits whichever entry is read next.
    call("get", " " + std::to_string(entry));
    const Variant::Type type = typeOf(entry);
    if (type == Variant::VT_Empty) throw ComError{DispE_MemberNotFound};
    auto it = _values.find(entry);
    if (it != _values.end()) return it->second;
    // A valid entry that was never written is no error: the caller gets a variant of the right
    // type with its default content.
    Variant empty;
    empty.type = type;
    return empty;
}

void LocaleNode::put(int32_t entry, const Variant& value) {
    call("put", " " + std::to_string(entry));
    // A value is written through the odd number after its read entry: put(7) checks the type of
    // entry 6, a string, and stores it under 6, where get(6) finds it. An even number is refused,
    // and so is 1, because 0 is no entry.
    const Variant::Type type = entry % 2 != 0 ? typeOf(entry - 1) : Variant::VT_Empty;
    if (type == Variant::VT_Empty) throw ComError{DispE_MemberNotFound};
    // The types must be equal; nothing is converted, so a VT_Int is refused where VT_I4 is
    // expected.
    if (value.type != type) throw ComError{DispE_TypeMismatch};
    _values[entry - 1] = value;
}

std::shared_ptr<Locale> LocalesNode::add(const Text& name) {
    call("add");
    // A name can be added once. The check runs before the list changes, so a refused duplicate
    // leaves it as it was.
    for (const auto& locale : _locales)
        if (locale->_name == name) throw ComError{E_Fail};
    // The size before insertion becomes the 0-based index in the path: the first locale is
    // "objectServer.locales[0]", which is also how ServerNode::child finds it.
    _locales.push_back(std::make_unique<LocaleNode>(model(), path() + "[" + std::to_string(_locales.size()) + "]"));
    _locales.back()->_name = name;
    return model().share<Locale>(_locales.back().get());
}

std::shared_ptr<Locale> LocalesNode::item(const Variant& nameOrNumber) {
    call("item");
    // A string selects by exact name. Other types except VT_Empty are taken as a number counting
    // from 1, so item(1) is the locale whose path ends in "[0]".
    if (nameOrNumber.type == Variant::VT_Bstr) {
        for (const auto& locale : _locales)
            if (locale->_name == nameOrNumber.str) return model().share<Locale>(locale.get());
        throw ComError{DispE_BadIndex};
    }
    if (nameOrNumber.type == Variant::VT_Empty) throw ComError{DispE_TypeMismatch};
    const int32_t index = nameOrNumber.number;
    if (index < 1 || static_cast<std::size_t>(index) > _locales.size()) throw ComError{DispE_BadIndex};
    return model().share<Locale>(_locales[static_cast<std::size_t>(index) - 1].get());
}

// ---- the server ------------------------------------------------------------------------------

std::shared_ptr<Networks> ServerNode::networks() {
    call("networks");
    // The collection lives in the model, not in the server node, because fault paths start at
    // "networks" without the server in front.
    return model().share<Networks>(&model().networks);
}
// The value is not stored; it appears only in the journal, as in "objectServer.entry7 true".
void ServerNode::setEntry7(bool value) { call("entry7", value ? " true" : " false"); }
bool ServerNode::isOpen() {
    call("isOpen");
    return _open;
}
void ServerNode::setEntry13(bool value) { call("entry13", value ? " true" : " false"); }
Text ServerNode::version() {
    call("version");
    return _version;
}
void ServerNode::open() {
    call("open");
    // An unsuccessful open throws nothing; the caller notices it only because isOpen stays false.
    // A server that is already open stays open.
    if (_openSucceeds) _open = true;
}
std::shared_ptr<Locales> ServerNode::locales() {
    call("locales");
    return model().share<Locales>(&model().locales);
}
void ServerNode::setCurrentLocale(const std::shared_ptr<Locale>& locale) {
    // The cast comes before the call because the locale's name belongs to the journal line. A null
    // pointer or another implementation of Locale casts to null, is recorded without a name and
    // then fails with E_Fail, unless a due fault throws first.
    auto* node = dynamic_cast<LocaleNode*>(locale.get());
    call("currentLocale", node != nullptr ? " " + toNarrow(node->_name) : std::string());
    if (node == nullptr) throw ComError{E_Fail};
    _currentLocale = toNarrow(node->_name);
}
Node* ServerNode::child(const std::string& name, int32_t index) {
    // Networks are no child of the server: resolve starts them as a root of their own.
    if (name != "locales") return nullptr;
    return index < 0 ? static_cast<Node*>(&model().locales) : childAt(model().locales._locales, index);
}

bool ServerNode::hasMember(const std::string& member) const {
    return oneOf(member, {"networks", "entry7", "isOpen", "entry13", "version", "open", "locales", "currentLocale"});
}

// ---- the catalog -----------------------------------------------------------------------------

int32_t CatalogNode::open(const Text& folder, int32_t mode, int32_t& handle) {
    // Recorded whether or not object calls are wanted, and without a look at the faults.
    _model->record("catalog.open " + toNarrow(folder) + " " + std::to_string(mode));
    // A result of 0 means success and hands out handle 1, the only one findFile accepts; otherwise
    // the handle is 0.
    handle = _openResult == 0 ? 1 : 0;
    return _openResult;
}

int32_t CatalogNode::entry7(int32_t handle) {
    _model->record("catalog.entry7 " + std::to_string(handle));
    return 0;
}

int32_t CatalogNode::findFile(int32_t handle, const Text& programId, int32_t scope, int32_t kind, int32_t,
                              char16_t* fileName, int32_t fileNameSize, int32_t& out1, int32_t& out2) {
    // Unlike open and entry7, a lookup is recorded only when object calls are wanted.
    if (_model->recordsObjectCalls())
        _model->record("catalog.findFile " + std::to_string(scope) + " " + std::to_string(kind));
    // Both outputs are set before the first return, so the caller finds zeros on failure as well.
    out1 = 0;
    out2 = 0;
    // A size of at least 1 guarantees room for the terminator and keeps the subtraction below from
    // going negative. On this and the next failure the buffer is left untouched.
    if (handle != 1 || fileName == nullptr || fileNameSize < 1) return 1;
    auto it = _files.find(std::make_tuple(programId, scope, kind));
    if (it == _files.end()) return 1;
    // The size counts the terminator, and a longer name is cut without an error: with size 5, a
    // name of eight units yields its first four, then the zero, and the result is still 0.
    const std::size_t n = std::min(it->second.size(), static_cast<std::size_t>(fileNameSize - 1));
    std::copy(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(n), fileName);
    fileName[n] = u'\0';
    return 0;
}

// ---- the model -------------------------------------------------------------------------------

Model::Model(std::shared_ptr<Journal> journal)
    : server(*this), catalog(*this), networks(*this, "networks"), locales(*this, "objectServer.locales"),
      _journal(std::move(journal)) {}

// Recording comes before the fault, so a call that fails is still seen in the journal.
void Model::call(const std::string& path, const char* member, const std::string& detail) {
    if (_journal->objectCalls) record(path + "." + member + detail);
    // Without faults the key string need not be built for the lookup.
    if (faults.empty()) return;
    auto it = faults.find(path + "." + member);
    // A used-up fault stays in the map with times 0 and lets calls pass.
    if (it == faults.end() || it->second.times == 0) return;
    // Only positive counts go down, so a negative one never runs out. With times 2, the first two
    // calls throw and the third succeeds.
    if (it->second.times > 0) --it->second.times;
    throw ComError{it->second.hresult};
}

// For "networks[0].channels[1]" the first round picks the network among the roots, and the second
// asks that network for its child "channels" with index 1. Any malformed or unknown segment ends
// the walk with null.
Node* Model::resolve(const std::string& objectPath) {
    // Segments "name" or "name[index]" joined by ".".
    Node* node = nullptr;
    std::size_t at = 0;
    bool first = true;
    // With <= an empty path or a trailing dot still yields one empty segment, which is refused
    // below. After the last segment, at is one past the size and the loop ends.
    while (at <= objectPath.size()) {
        std::size_t end = objectPath.find('.', at);
        if (end == std::string::npos) end = objectPath.size();
        std::string segment = objectPath.substr(at, end - at);
        int32_t index = -1;
        const std::size_t open = segment.find('[');
        if (open != std::string::npos) {
            // Ending in "]" after a "[" also ensures that the segment holds both brackets, so the
            // length computed next cannot underflow.
            if (segment.back() != ']') return nullptr;
            const std::string digits = segment.substr(open + 1, segment.size() - open - 2);
            // Nine digits at most keep std::stoi within 32 bits. As a sign is refused, no path can
            // spell -1, which stands for "no index".
            if (digits.empty() || digits.size() > 9 ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return nullptr;
            index = std::stoi(digits);
            segment.resize(open);
        }
        if (segment.empty()) return nullptr;
        if (first) {
            if (segment == "objectServer" && index < 0) node = &server;
            else if (segment == "networks") node = index < 0 ? &networks : childAt(ownNetworks, index);
            else return nullptr;
            first = false;
        } else {
            // From the second segment on, the node itself decides which names and indexes exist
            // below it.
            node = node->child(segment, index);
        }
        if (node == nullptr) return nullptr;
        at = end + 1;
    }
    return node;
}

}  // namespace lns::impl
