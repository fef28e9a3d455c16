#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/LnsObjectServer/LnsVariant.h"

// The interfaces of the LNS object server and of the resource-file catalog, one per role, with
// the members the import uses. The number after a member is its entry in the object's
// automation interface (counted from 1 after the seven entries every such interface begins
// with). Texts are UTF-16, 16-bit values int16_t. Collections are indexed from 1; a bad index
// or name raises DispE_BadIndex. A failing call raises lns::ComError with its HRESULT.
// Objects are shared: the same device comes from its channel and from its subsystems.
namespace lns {

using Text = std::u16string;

class Channel;
class Device;
class Locale;
class Router;

class Locales {
public:
    virtual ~Locales() = default;
    virtual std::shared_ptr<Locale> add(const Text& name) = 0;         // 4
    virtual std::shared_ptr<Locale> item(const Variant& nameOrNumber) = 0;  // 5
};

// Entry n (even, 2 to 40) reads a value, entry n + 1 writes the same one; a write of another
// type than the entry's raises DispE_TypeMismatch.
class Locale {
public:
    virtual ~Locale() = default;
    virtual Variant get(int32_t entry) = 0;
    virtual void put(int32_t entry, const Variant& value) = 0;
};

class DeviceTemplate {
public:
    virtual ~DeviceTemplate() = default;
    virtual Text eidText() = 0;       // 1
    virtual Text templateText() = 0;  // 35
};

class Device {
public:
    virtual ~Device() = default;
    virtual Text name() = 0;                                    // 1
    virtual Text description() = 0;                             // 4
    virtual Text neuronId() = 0;                                // 6
    virtual int16_t nodeId() = 0;                               // 8
    virtual int16_t subnet() = 0;                               // 9
    virtual int32_t handle() = 0;                               // 12
    virtual Text location() = 0;                                // 15
    virtual Text programId() = 0;                               // 17
    virtual std::shared_ptr<DeviceTemplate> deviceTemplate() = 0;  // 22, null without one
    virtual Text authenticationKey() = 0;                       // 81
};

class Devices {
public:
    virtual ~Devices() = default;
    virtual int32_t count() = 0;                          // 1
    virtual std::shared_ptr<Device> item(int32_t index) = 0;  // 8
};

class RouterSide {
public:
    virtual ~RouterSide() = default;
    virtual std::shared_ptr<Channel> channel() = 0;  // 1
    virtual Text neuronId() = 0;                     // 2
    virtual Text programId() = 0;                    // 5
    virtual int16_t nodeId() = 0;                    // 9
    virtual int16_t subnet() = 0;                    // 10
};

class Router {
public:
    virtual ~Router() = default;
    virtual Text description() = 0;                  // 1
    virtual Text name() = 0;                         // 3
    virtual std::shared_ptr<RouterSide> sideB() = 0;  // 6
    virtual std::shared_ptr<RouterSide> sideA() = 0;  // 7
    virtual int16_t handle() = 0;                    // 8
    virtual Text location() = 0;                     // 9
    virtual int16_t routerClass() = 0;               // 17
    virtual Text authenticationKey() = 0;            // 39
};

// A channel's routers are those with a side on it.
class Routers {
public:
    virtual ~Routers() = default;
    virtual int32_t count() = 0;                          // 1
    virtual std::shared_ptr<Router> item(int32_t index) = 0;  // 7
};

class Channel {
public:
    virtual ~Channel() = default;
    virtual Text name() = 0;                       // 1
    virtual int16_t transceiverId() = 0;           // 6
    virtual int16_t handle() = 0;                  // 10
    virtual std::shared_ptr<Devices> devices() = 0;  // 16
    virtual std::shared_ptr<Routers> routers() = 0;  // 17
};

class Channels {
public:
    virtual ~Channels() = default;
    virtual int32_t count() = 0;                           // 1
    virtual std::shared_ptr<Channel> item(int32_t index) = 0;  // 14
};

class NetworkInterface {
public:
    virtual ~NetworkInterface() = default;
    virtual int32_t deviceHandle() = 0;  // 8
};

class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;
    virtual int32_t count() = 0;  // 1
    // 4; null for an entry that holds no interface.
    virtual std::shared_ptr<NetworkInterface> item(int32_t index) = 0;
};

class Subsystems;

class Subsystem {
public:
    virtual ~Subsystem() = default;
    virtual Text name() = 0;                             // 1
    virtual std::shared_ptr<Devices> devices() = 0;        // 3
    virtual std::shared_ptr<Routers> routers() = 0;        // 4
    virtual std::shared_ptr<Subsystems> subsystems() = 0;  // 5
};

class Subsystems {
public:
    virtual ~Subsystems() = default;
    virtual int32_t count() = 0;                             // 1
    virtual std::shared_ptr<Subsystem> item(int32_t index) = 0;  // 6
};

class System {
public:
    virtual ~System() = default;
    virtual std::shared_ptr<Subsystems> subsystems() = 0;  // 14
    virtual Text domainId() = 0;                         // 42
    virtual void open() = 0;                             // 110
};

class Systems {
public:
    virtual ~Systems() = default;
    virtual std::shared_ptr<System> item(const Variant& index) = 0;  // 4
};

class Network {
public:
    virtual ~Network() = default;
    virtual std::shared_ptr<Systems> systems() = 0;  // 1
    virtual Text name() = 0;                         // 2
    virtual Text description() = 0;                  // 4
    virtual Text databasePath() = 0;                 // 6
    virtual std::shared_ptr<Channels> channels() = 0;  // 7
    // 8; null when the network has none.
    virtual std::shared_ptr<NetworkInterfaces> networkInterfaces() = 0;
    virtual int16_t openState() = 0;  // 9
    virtual int32_t handle() = 0;     // 18
    virtual void open() = 0;          // 29
};

class Networks {
public:
    virtual ~Networks() = default;
    virtual int32_t count() = 0;                           // 1
    virtual std::shared_ptr<Network> item(int32_t index) = 0;  // 5
};

class ObjectServer {
public:
    virtual ~ObjectServer() = default;
    virtual std::shared_ptr<Networks> networks() = 0;  // 1
    virtual void setEntry7(bool value) = 0;            // 7
    virtual bool isOpen() = 0;                         // 10
    virtual void setEntry13(bool value) = 0;           // 13
    virtual Text version() = 0;                        // 18
    virtual void open() = 0;                           // 23
    virtual std::shared_ptr<Locales> locales() = 0;    // 45
    virtual void setCurrentLocale(const std::shared_ptr<Locale>& locale) = 0;  // 47
};

// The object server's class object: makes instances.
class ClassObject {
public:
    virtual ~ClassObject() = default;
    // S_Ok and the instance, or the failure and null.
    virtual int32_t createInstance(std::shared_ptr<ObjectServer>& out) = 0;
};

// The LonMark resource-file catalog. Its results are codes (0: success), not raised errors.
class ResourceCatalog {
public:
    virtual ~ResourceCatalog() = default;
    virtual int32_t open(const Text& folder, int32_t mode, int32_t& handle) = 0;  // 1
    virtual int32_t entry7(int32_t handle) = 0;                                    // 7
    // 11: the file of a kind (0 to 5) for a program id and scope into fileName (at most
    // fileNameSize units); 0 when there is one.
    virtual int32_t findFile(int32_t handle, const Text& programId, int32_t scope, int32_t kind, int32_t flags,
                             char16_t* fileName, int32_t fileNameSize, int32_t& out1, int32_t& out2) = 0;
};

}  // namespace lns
