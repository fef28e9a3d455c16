/*
 * Holds the settings of one network in a meta block visible only here, and moves them to and from
 * JSON. The constructor creates the block and hands it to the base as an Object::Meta; copying,
 * comparing, writing and reading then run through the private hooks assignMembers, equalsMembers,
 * writeMembers and readMembers. Service and mode travel as texts, through codecs built on the
 * conversion functions. A new setting belongs in all four hooks, and also in clear when assign may
 * keep its old value.
 */
#include "tesk/schema/Network.h"

#include <new>

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/SchemaKeys.h"
#include "tesk/schema/TMeta.h"
#include "tesk/schema/fragment/DeviceAddress.h"

namespace tesk::schema {

using K = SchemaKeys;

namespace {

const std::string str_networkManagementService("networkManagementService");
const std::string str_networkManagementMode("networkManagementMode");
const std::string str_authenticationKey("authenticationKey");
const std::string str_useAuthenticationKey("useAuthenticationKey");
const std::string str_keepLegacyNames("keepLegacyNames");

enum E_Service : int32_t { NMS_Standalone = 1, NMS_Managed = 2 };
enum E_Mode : int32_t { NMM_Onnet = 1, NMM_Offnet = 2, NMM_Maintenance = 3 };

// Entry 0 belongs to the enumerator with value 1, so the switches below do the mapping; an
// enumerator is no index into the table.
const std::string serviceTexts[] = {"standalone", "managed"};
const std::string modeTexts[] = {"onnet", "offnet", "maintenance"};

// The comparison is exact, and whatever is not "managed" counts as standalone: "Managed" gives
// NMS_Standalone.
E_Service toService(const std::string& text) { return text == serviceTexts[1] ? NMS_Managed : NMS_Standalone; }

const std::string& toString(E_Service service) {
    switch (service) {
    case NMS_Standalone: return serviceTexts[0];
    case NMS_Managed: return serviceTexts[1];
    }
    // Reached by a number outside the enumerators, such as 0, which the int32_t base can hold. The
    // function returns a reference, so this has to be a lasting string, not a temporary.
    return base::emptyString;
}

E_Mode toMode(const std::string& text) {
    if (text == modeTexts[1]) return NMM_Offnet;
    if (text == modeTexts[2]) return NMM_Maintenance;
    // "onnet" needs no test of its own: it ends here together with every unknown text.
    return NMM_Onnet;
}

const std::string& toString(E_Mode mode) {
    switch (mode) {
    case NMM_Onnet: return modeTexts[0];
    case NMM_Offnet: return modeTexts[1];
    case NMM_Maintenance: return modeTexts[2];
    }
    return base::emptyString;
}

using ServiceText = EnumText<E_Service, &toService, &toString>;
using ModeText = EnumText<E_Mode, &toMode, &toString>;

}  // namespace

class Network::Meta : public TMeta<Network::Meta> {
public:
    Meta() = default;
    Meta(const Meta&) = default;
    Meta& operator=(const Meta& other) {
        assign(other);
        return *this;
    }

    // Every member takes its default, also the address and the key that assign keeps when
    // the other block has none.
    void clear() override {
        TMeta::clear();
        _address.clear();
        _authenticationKey.clear();
    }

private:
    friend Schema;

    void assignMembers(const Meta& other) {
        _handle = other._handle;
        _service = other._service;
        _mode = other._mode;
        // The copy is made before reset deletes the address held here, so the source is still
        // whole even when other is this object.
        if (other._address.has()) _address.reset(Owned<fragment::DeviceAddress>::copyOf(other._address.get()));
        _authenticationKey.copyIfPresent(other._authenticationKey);
        _useAuthenticationKey.copyFrom(other._useAuthenticationKey);
        _keepLegacyNames.copyFrom(other._keepLegacyNames);
    }

    // Two blocks can differ right after an assign, since an address or key kept from before counts
    // here.
    bool equalsMembers(const Meta& other) const {
        return _handle == other._handle && _service == other._service && _mode == other._mode &&
               _address == other._address && _authenticationKey == other._authenticationKey &&
               _useAuthenticationKey.equalsByPresence(other._useAuthenticationKey) &&
               _keepLegacyNames.equalsByPresence(other._keepLegacyNames);
    }

    void writeMembers(json::Value& target) const {
        MemberWriter w(target);
        // A handle of -1 is left out; readMembers turns the missing member back into -1, so
        // nothing is lost on the way.
        if (_handle != -1) w.write(K::str_handle, _handle);
        w.write<ServiceText>(str_networkManagementService, _service);
        w.write<ModeText>(str_networkManagementMode, _mode);
        w.write(K::str_address, _address);
        w.write(str_authenticationKey, _authenticationKey);
        w.write(str_useAuthenticationKey, _useAuthenticationKey);
        w.write(str_keepLegacyNames, _keepLegacyNames);
    }

    // Only the address rule can return false. Handle, service and mode then already have their new
    // values, while the key and both flags keep their old ones. An empty object gives handle -1,
    // standalone, onnet and no key.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack) {
        MemberReader r(source, stack);
        return r.resetting(K::str_handle, _handle, -1) &&
               r.resetting<ServiceText>(str_networkManagementService, _service, NMS_Standalone) &&
               r.resetting<ModeText>(str_networkManagementMode, _mode, NMM_Onnet) &&
               r.custom(K::str_address,
                        [&](const json::Value& v) {
                            // custom passes null on as well, so readVariant also runs when
                            // "address" is missing and decides what becomes of the address held.
                            return fragment::DeviceAddress::readVariant(v, _address, r.stack());
                        }) &&
               r.resetting(str_authenticationKey, _authenticationKey) &&
               r.keeping(str_useAuthenticationKey, _useAuthenticationKey) &&
               r.custom(str_keepLegacyNames, [&](const json::Value& v) {
                   // Anything but a boolean keeps the flag, as the keeping rule would; a custom
                   // rule leaves room to log the value just stored.
                   if (!v.isBoolean()) return true;
                   _keepLegacyNames.set(v.asBool());
                   if (base::Logger::isEnabled(base::Logger::INFO))
                       base::Logger::info("setUssedOldNameSchema(%d)\n", v.asBool() ? 1 : 0);
                   return true;
               });
    }

    int32_t _handle = -1;
    // Holds for a block that was never read: a source without a service text sets standalone
    // instead.
    E_Service _service = NMS_Managed;
    E_Mode _mode = NMM_Onnet;
    Owned<fragment::DeviceAddress> _address;
    Owned<std::string> _authenticationKey;
    Optional<bool> _useAuthenticationKey;
    Optional<bool> _keepLegacyNames;
};

// When memory runs out, the nothrow form yields null instead of throwing, and the cast passes that
// null on to the base.
Network::Network() : Schema(static_cast<Object::Meta*>(new (std::nothrow) Meta())) {}

Network::~Network() = default;

}  // namespace tesk::schema
