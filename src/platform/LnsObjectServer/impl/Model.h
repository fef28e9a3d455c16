/*
 * Pairs each interface of the object server with a class that holds its answers in public fields.
 * Most of these classes also derive from Node, whose path is the key for both journal lines and
 * faults. Ownership runs down through unique_ptr members and vectors from the model to the
 * networks and below, whereas the collections hold plain pointers, so one object can be listed in
 * several places. Objects stay at a fixed address for the model's lifetime, which the plain
 * pointers and the shared pointers handed out rely on.
 */
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/LnsObjectServer/LnsComError.h"
#include "platform/LnsObjectServer/LnsObjects.h"

// The in-memory object server of one description: every object of the database, owned by the
// model, handed out as pointers that share the model's ownership. Every call is checked
// against the description's faults and, when asked, recorded.
namespace lns::impl {

// The record of calls, shared by the platform and its model.
struct Journal {
    // Switches the recording of object calls in Model::call and of catalog lookups; the catalog's
    // open and entry7 are recorded regardless.
    bool objectCalls = false;
    // One line per recorded call, in the order of the calls.
    std::vector<std::string> lines;
};

class Model;

// What every object of the model is: a path in the description ("networks[0].channels[1]")
// whose members can fail, and the objects below it for fault paths.
class Node {
public:
    // Stores only the address and the path, which is why a node may be built while the model
    // itself is still under construction.
    Node(Model& model, std::string path) : _model(&model), _path(std::move(path)) {}
    virtual ~Node() = default;
    // Deleting the copy also removes the move, so a node cannot leave its address. Vectors
    // therefore hold nodes through unique_ptr.
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& path() const { return _path; }
    // The members a fault may name.
    virtual bool hasMember(const std::string& member) const = 0;
    // The object below this one of a path segment (index -1: none); null when there is none.
    virtual Node* child(const std::string& /*name*/, int32_t /*index*/) { return nullptr; }

protected:
    // Records the call (with detail after it) and raises the fault of path.member when one
    // is due.
    void call(const char* member, const std::string& detail = std::string()) const;
    // Gives a changeable model even from a const node, because recording a call and counting down
    // a fault alter the model and not the node.
    Model& model() const { return *_model; }

private:
    // A plain back pointer: the model owns its nodes, and a shared one would form a cycle that is
    // never freed.
    Model* _model;
    std::string _path;
};

// A collection with count and item of shared objects (item may be null where the database has
// an empty entry).
template <class Interface, class Item>
class CollectionNode : public Interface, public Node {
public:
    CollectionNode(Model& model, std::string path) : Node(model, std::move(path)) {}
    int32_t count() override;
    std::shared_ptr<Item> item(int32_t index) override;
    bool hasMember(const std::string& member) const override { return member == "count" || member == "item"; }

    // Not owned here. The position plus one is the index callers use, and null entries are
    // included in count.
    std::vector<Item*> items;
};

// Its text is the member "template", the same word a device uses for this object. For a device at
// path P, "P.template" names the device's member, and "P.template.template" the text.
class TemplateNode : public DeviceTemplate, public Node {
public:
    using Node::Node;
    Text eidText() override;
    Text templateText() override;
    bool hasMember(const std::string& member) const override { return member == "eid" || member == "template"; }

    Text eid;
    Text text;
};

class DeviceNode : public Device, public Node {
public:
    using Node::Node;
    Text name() override;
    Text description() override;
    Text neuronId() override;
    int16_t nodeId() override;
    int16_t subnet() override;
    int32_t handle() override;
    Text location() override;
    Text programId() override;
    std::shared_ptr<DeviceTemplate> deviceTemplate() override;
    Text authenticationKey() override;
    bool hasMember(const std::string& member) const override;
    Node* child(const std::string& name, int32_t index) override;

    Text _name, _description, _neuronId, _location, _programId, _authenticationKey;
    int16_t _nodeId = 0;
    int16_t _subnet = 0;
    // 32 bits wide, whereas the handles of routers and channels have 16.
    int32_t _handle = 0;
    // May be null; then the device reports no template, and a path through it finds nothing.
    std::unique_ptr<TemplateNode> _template;
};

// Declared early because a side holds a pointer to a channel whose class follows later.
class ChannelNode;

class SideNode : public RouterSide, public Node {
public:
    using Node::Node;
    std::shared_ptr<Channel> channel() override;
    Text neuronId() override;
    Text programId() override;
    int16_t nodeId() override;
    int16_t subnet() override;
    bool hasMember(const std::string& member) const override;

    // Refers to a channel owned by the network; null means the side has none.
    ChannelNode* _channel = nullptr;
    int16_t _channelHandle = 0;
    Text _neuronId, _programId;
    int16_t _nodeId = 0;
    int16_t _subnet = 0;
};

// Contains its two sides by value, so they live exactly as long as the router and derive their
// paths from it, such as "networks[0].routers[2].sideA".
class RouterNode : public Router, public Node {
public:
    RouterNode(Model& model, const std::string& path)
        : Node(model, path), _sideA(model, path + ".sideA"), _sideB(model, path + ".sideB") {}
    Text description() override;
    Text name() override;
    std::shared_ptr<RouterSide> sideB() override;
    std::shared_ptr<RouterSide> sideA() override;
    int16_t handle() override;
    Text location() override;
    int16_t routerClass() override;
    Text authenticationKey() override;
    bool hasMember(const std::string& member) const override;
    Node* child(const std::string& name, int32_t index) override;

    Text _name, _description, _location, _authenticationKey;
    int16_t _handle = 0;
    int16_t _class = 0;
    SideNode _sideA;
    SideNode _sideB;
};

using DeviceList = CollectionNode<Devices, Device>;
using RouterList = CollectionNode<Routers, Router>;

// Owns its devices but only lists its routers, which belong to the network.
class ChannelNode : public Channel, public Node {
public:
    // The path is taken by reference and copied into the base, as it is needed again for the paths
    // of the two collections.
    ChannelNode(Model& model, const std::string& path)
        : Node(model, path), _devices(model, path + ".devices"), _routers(model, path + ".routers") {}
    Text name() override;
    int16_t transceiverId() override;
    int16_t handle() override;
    std::shared_ptr<Devices> devices() override;
    std::shared_ptr<Routers> routers() override;
    bool hasMember(const std::string& member) const override;
    Node* child(const std::string& name, int32_t index) override;

    Text _name;
    int16_t _transceiverId = -1;
    int16_t _handle = 0;
    // Owns the devices and serves lookups by path, while count and item see only the list in
    // _devices. A device entered in one of them is not found through the other.
    std::vector<std::unique_ptr<DeviceNode>> _ownDevices;
    DeviceList _devices;
    RouterList _routers;
};

class InterfaceNode : public NetworkInterface, public Node {
public:
    using Node::Node;
    int32_t deviceHandle() override;
    bool hasMember(const std::string& member) const override { return member == "deviceHandle"; }

    int32_t _deviceHandle = 0;
};

class SubsystemNode;
using SubsystemList = CollectionNode<Subsystems, Subsystem>;

// Groups objects owned elsewhere: its device and router lists are plain references, and only
// nested subsystems belong to it.
class SubsystemNode : public Subsystem, public Node {
public:
    SubsystemNode(Model& model, const std::string& path)
        : Node(model, path),
          _devices(model, path + ".devices"),
          _routers(model, path + ".routers"),
          _subsystems(model, path + ".subsystems") {}
    Text name() override;
    std::shared_ptr<Devices> devices() override;
    std::shared_ptr<Routers> routers() override;
    std::shared_ptr<Subsystems> subsystems() override;
    bool hasMember(const std::string& member) const override;
    Node* child(const std::string& name, int32_t index) override;

    Text _name;
    DeviceList _devices;
    RouterList _routers;
    // Owner of the nested subsystems; callers see those listed in _subsystems.
    std::vector<std::unique_ptr<SubsystemNode>> _own;
    SubsystemList _subsystems;
};

class SystemNode : public System, public Node {
public:
    SystemNode(Model& model, const std::string& path) : Node(model, path), _subsystems(model, path + ".subsystems") {}
    std::shared_ptr<Subsystems> subsystems() override;
    Text domainId() override;
    void open() override;
    bool hasMember(const std::string& member) const override;
    Node* child(const std::string& name, int32_t index) override;

    Text _domainId;
    std::vector<std::unique_ptr<SubsystemNode>> _own;
    SubsystemList _subsystems;
};

// Stands in for a collection but holds at most one system and offers no count.
class SystemsNode : public Systems, public Node {
public:
    using Node::Node;
    std::shared_ptr<System> item(const Variant& index) override;
    bool hasMember(const std::string& member) const override { return member == "item"; }

    // Not owned. The network keeps its system in a unique_ptr of its own, and until this pointer
    // is set as well, item(1) fails with a bad index.
    SystemNode* _system = nullptr;
};

using ChannelList = CollectionNode<Channels, Channel>;
using InterfaceList = CollectionNode<NetworkInterfaces, NetworkInterface>;

// The top of the ownership below the model: its system, channels, routers and interfaces all live
// and die with it.
class NetworkNode : public Network, public Node {
public:
    NetworkNode(Model& model, const std::string& path)
        : Node(model, path),
          _systems(model, path + ".systems"),
          _channels(model, path + ".channels"),
          _interfaces(model, path + ".networkInterfaces") {}
    std::shared_ptr<Systems> systems() override;
    Text name() override;
    Text description() override;
    Text databasePath() override;
    std::shared_ptr<Channels> channels() override;
    std::shared_ptr<NetworkInterfaces> networkInterfaces() override;
    int16_t openState() override;
    int32_t handle() override;
    void open() override;
    bool hasMember(const std::string& member) const override;
    Node* child(const std::string& name, int32_t index) override;

    Text _name, _description, _databasePath;
    int16_t _openState = 0;
    int32_t _handle = -1;
    std::unique_ptr<SystemNode> _system;
    SystemsNode _systems;
    std::vector<std::unique_ptr<ChannelNode>> _ownChannels;
    ChannelList _channels;
    // Routers are owned here and not by a channel, since the two sides of a router can point to
    // different channels; the channels refer to it by pointer.
    std::vector<std::unique_ptr<RouterNode>> _ownRouters;
    // False makes networkInterfaces() return null and hides the interfaces from paths, whatever
    // the list holds.
    bool _hasInterfaces = false;
    std::vector<std::unique_ptr<InterfaceNode>> _ownInterfaces;
    InterfaceList _interfaces;
};

// Keeps values by even read entry; the odd number after it is the one that writes. Values last for
// the life of the object, so what put stores is what later calls of get return.
class LocaleNode : public Locale, public Node {
public:
    using Node::Node;
    Variant get(int32_t entry) override;
    void put(int32_t entry, const Variant& value) override;
    bool hasMember(const std::string& member) const override { return member == "get" || member == "put"; }

    // The type an even (read) entry holds: VT_Bstr, VT_I2 or VT_I4; VT_Empty for no entry.
    static Variant::Type typeOf(int32_t readEntry);

    // The key by which LocalesNode finds a locale; add keeps it unique.
    Text _name;
    std::map<int32_t, Variant> _values;  // by read entry
};

// Grows while the server is in use, through add, and looks its entries up by name or by 1-based
// number.
class LocalesNode : public Locales, public Node {
public:
    using Node::Node;
    std::shared_ptr<Locale> add(const Text& name) override;
    std::shared_ptr<Locale> item(const Variant& nameOrNumber) override;
    bool hasMember(const std::string& member) const override { return member == "add" || member == "item"; }

    // Held by pointer so that locales already handed out stay valid when the vector grows.
    std::vector<std::unique_ptr<LocaleNode>> _locales;
};

class ServerNode : public ObjectServer, public Node {
public:
    ServerNode(Model& model) : Node(model, "objectServer") {}
    std::shared_ptr<Networks> networks() override;
    void setEntry7(bool value) override;
    bool isOpen() override;
    void setEntry13(bool value) override;
    Text version() override;
    void open() override;
    std::shared_ptr<Locales> locales() override;
    void setCurrentLocale(const std::shared_ptr<Locale>& locale) override;
    bool hasMember(const std::string& member) const override;
    Node* child(const std::string& name, int32_t index) override;

    bool _registered = true;
    bool _registersOnRetry = false;
    bool _open = false;
    // When false, open() returns normally but leaves _open unchanged.
    bool _openSucceeds = true;
    Text _version;
    // The name of the locale set last, in narrow text; a refused or failing call leaves the
    // earlier one in place.
    std::string _currentLocale;
};

// Not a Node: it has no path and raises no faults, so a failure has to be expressed through its
// result codes.
class CatalogNode : public ResourceCatalog {
public:
    explicit CatalogNode(Model& model) : _model(&model) {}
    int32_t open(const Text& folder, int32_t mode, int32_t& handle) override;
    int32_t entry7(int32_t handle) override;
    int32_t findFile(int32_t handle, const Text& programId, int32_t scope, int32_t kind, int32_t flags,
                     char16_t* fileName, int32_t fileNameSize, int32_t& out1, int32_t& out2) override;

    bool _available = false;
    // Returned by open as it stands; any value but 0 also makes open hand out handle 0.
    int32_t _openResult = 0;
    // A lookup needs all three parts to match exactly. An ordered map serves because tuples
    // compare by default but have no standard hash.
    std::map<std::tuple<Text, int32_t, int32_t>, Text> _files;  // (program id, scope, kind)

private:
    Model* _model;
};

// Has to be owned by a shared_ptr before an object is shared, because share builds on
// shared_from_this.
class Model : public std::enable_shared_from_this<Model> {
public:
    // The journal must not be null, as it is used without a check. No object can be shared from
    // inside the constructor, because no shared_ptr owns the model yet.
    explicit Model(std::shared_ptr<Journal> journal);

    // A pointer to an object of the model that keeps the model alive.
    template <class T>
    std::shared_ptr<T> share(T* object) {
        // The result points to the object but counts as an owner of the whole model, so a single
        // device in a caller's hands keeps everything alive. Pass only objects this model owns.
        // Null gives an empty pointer, which keeps nothing alive.
        return object != nullptr ? std::shared_ptr<T>(shared_from_this(), object) : std::shared_ptr<T>();
    }

    // Writes unconditionally; whether a line is wanted is for the caller to decide.
    void record(const std::string& line) { _journal->lines.push_back(line); }
    bool recordsObjectCalls() const { return _journal->objectCalls; }
    // Records path.member (and detail) when asked, then raises its fault while it has one.
    void call(const std::string& path, const char* member, const std::string& detail = std::string());
    // The object a fault path's object part names; null when none.
    Node* resolve(const std::string& objectPath);

    // The count is live state: Model::call lowers it as the fault is raised.
    struct Fault {
        int32_t hresult = 0;
        int32_t times = -1;  // -1: every time
    };
    // The key is the object's path, a dot and the member, as in "networks[0].channels[1].handle",
    // and is compared as plain text.
    std::unordered_map<std::string, Fault> faults;

    std::string installPath;
    bool hasInstallPath = false;
    ServerNode server;
    CatalogNode catalog;
    // Owns the networks and serves paths by 0-based index; the collection below it is what callers
    // count and index from 1.
    std::vector<std::unique_ptr<NetworkNode>> ownNetworks;
    CollectionNode<Networks, Network> networks;
    LocalesNode locales;

private:
    // Declared last and therefore initialized last: the constructors of the nodes above must not
    // record anything, since the journal is not set at that time.
    std::shared_ptr<Journal> _journal;
};

}  // namespace lns::impl
