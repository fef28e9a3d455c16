/*
 * Implements a LON data point, which stands for either a network variable or a configuration
 * property, told apart by its configuration. The life-cycle hooks first give it an index, then a
 * selector derived from that index, then a length from its value type, and finally mirror it as a
 * variable on the host node. Selector changes raise binding flags on the device, which uses them
 * to bring bindings up to date. File-based properties have an object as address instead of a
 * selector, and their reads and writes are queued through the device's CP-file records.
 */
#include "ZOV_driver/device/DriverDp.h"

#include <cctype>
#include <cstdio>
#include <vector>
#include <exception>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/FileTransferState.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "platform/LonStack/LtNetworkVariable.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"
#include "tesk/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "tesk/schema/fragment/dp/cfg/DriverDpCfg.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/StringUtils.h"
#include "varkind/TypeManager.h"
#include "varkind/VarType.h"

namespace tesk::lon_driver {

using base::Logger;
using schema::fragment::dp::DriverDpCfgBase;
using schema::fragment::dp::cfg::DriverCpCfg;
using schema::fragment::dp::cfg::DriverDpCfg;

// convertFromRaw() compares a block's type with this path to recognise router tables.
const std::string DriverDp::type_routerTableConfig = "/~/type/fb/LON/routerTableConfig";
// The trailing slash belongs to the prefix: convertToRaw() cuts exactly this many characters off
// to get the bare type ID.
const std::string DriverDp::valueTypeLon = "/~/type/value/LON/";
const std::string DriverDp::valueType_SCPTnvType = "/~/type/value/LON/0000000000000000-0/SCPTnvType";
const std::string DriverDp::forwardKey = "/dat/value";

namespace {

const char* srcName() { return base::sourceFileName(__FILE__); }

// The returned pointer refers to the caller's buffer, so that buffer has to live, unchanged, until
// the log call is done.
const char* nameOf(const DriverDp& dp, std::string& buffer) {
    buffer = dp.getReadableName();
    return buffer.c_str();
}

// A 32-byte table from the numbers of an array; numbers outside 0..255 and other members set
// no bit.
bool tableFromArray(const json::Value& value, base::Buffer& raw) {
    // Objects are refused here although convertToRaw() lets them through to this call; the
    // conversion then fails.
    if (!value.isArray()) return false;
    uint8_t table[32] = {};
    for (uint32_t i = 0; i < value.getSize(); ++i) {
        const json::Value& item = value[i];
        if (!item.isInteger()) continue;
        const int64_t bit = item.asInt64();
        if (bit < 0 || bit > 255) continue;
        // The lowest bit of a byte comes first: number 10 sets bit 2 of byte 1, which adds the
        // value 4. Duplicates set the same bit again and change nothing. convertFromRaw() reads
        // the same layout.
        table[bit / 8] = static_cast<uint8_t>(table[bit / 8] | (1u << (bit % 8)));
    }
    raw = base::Buffer(table, sizeof table);
    return true;
}

// The device's internal application when it is the driver's host node.
HostDevice* hostOf(const DriverDevice* device) {
    // A null device gives null as well, so callers have a single pointer to test.
    return device != nullptr ? dynamic_cast<HostDevice*>(device->getInternalApp()) : nullptr;
}

}  // namespace

DriverDp::~DriverDp() = default;

// ---- navigation ----------------------------------------------------------------------------

DriverDevice* DriverDp::getDriverDevice() const { return dynamic_cast<DriverDevice*>(getDevice()); }

LonDriverServices* DriverDp::getLonDriver() const { return dynamic_cast<LonDriverServices*>(getDriver()); }

// The result is a reference, so a static empty string stands in when the point belongs to no
// block.
const std::string& DriverDp::getDpId() const {
    static const std::string none;
    return getFb() != nullptr ? getFb()->getDpId(*this) : none;
}

bool DriverDp::isManagementStandalone() const {
    const LonDriverServices* lon = getLonDriver();
    return lon != nullptr && lon->isManagementStandalone();
}

// ---- framework slots -----------------------------------------------------------------------

void DriverDp::afterUpdateDat(bool writeToBus) {
    // The base class goes first, because the type change below works from the current value of
    // this point.
    driver::Dp::afterUpdateDat(writeToBus);
    (void)changeTypeFromNvTypeCp(false);
}

bool DriverDp::isOffnet() const {
    const LonDriverServices* lon = getLonDriver();
    return lon != nullptr && lon->getManagementMode() == LonDriverServices::MM_OffNet;
}

// True in two cases: the driver is in maintenance mode, or the point's own device is not on the
// net. A point without a device depends on the mode alone.
bool DriverDp::isMaintenance() const {
    const LonDriverServices* lon = getLonDriver();
    if (lon != nullptr && lon->getManagementMode() == LonDriverServices::MM_Maintenance) return true;
    const DriverDevice* device = getDriverDevice();
    return device != nullptr && !device->isOnNet();
}

bool DriverDp::isBusDp() const {
    const DriverDevice* device = getDriverDevice();
    // The points of the local RNI are not treated as bus points, whatever the base class would
    // say.
    if (device != nullptr && device->isLocal() && device->isRni()) return false;
    return driver::Dp::isBusDp();
}

// ---- life cycle ----------------------------------------------------------------------------

void DriverDp::onCreate() {
    // The index has to come first: the default selector is computed from it, and markStoredIds()
    // follows once both are set.
    assignNvIndex();
    assignDefaultSelector();
    markStoredIds();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDp::onCreate, Dp Index: %d, ValueType: %s\n", getHandle(), getValueType().c_str());
    LonDriverServices* lon = getLonDriver();
    // A length below 1 counts as not set and is filled from the value type. A type that is unknown
    // or has no size leaves it as it was.
    if (cfg() != nullptr && cfg()->getLength() < 1 && lon != nullptr) {
        varkind::TypeManager& types = lon->getTypeManager();
        const varkind::VarType* type = types.getVarType(types.toTypeId(getValueType()));
        if (type != nullptr && type->getSize() > 0) cfgChangeable()->setLength(type->getSize());
    }
    DriverDevice* device = getDriverDevice();
    driver::Driver* driver = getDriver();
    driver::BusInterface* bus = driver != nullptr ? driver->getBusInterface() : nullptr;
    // Points of remote devices that have no value yet start with the value that all-zero bytes
    // represent in their type. Local points are left out, and so are points whose length is still
    // unknown.
    if (cfg() != nullptr && getCurrentValue().isNull() && device != nullptr && !device->isLocal() &&
        cfg()->getLength() >= 1 && bus != nullptr) {
        const base::Buffer zeros(std::vector<uint8_t>(static_cast<size_t>(cfg()->getLength()), 0).data(),
                                 static_cast<size_t>(cfg()->getLength()));
        // On success the object is handed to busValueReceived(); it is deleted here only if the
        // conversion failed, so it must not be touched after the hand-over.
        auto* value = new json::Value();
        if (bus->rawToJson(*value, zeros, getValueType(), *this, nullptr)) {
            busValueReceived(true, value, false, nullptr);
            // While the driver is still starting up, the value is also applied to the origin data.
            if (!driver->isDriverInitialized()) device->applyDatChangesToOrigin(*this);
        } else {
            delete value;
        }
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverDp::onCreate, Dp Index: %d, dat: %s\n", getHandle(),
                          toLogText(getCurrentValue()).c_str());
    }
    // Both calls pass the configured length to the host node, so they must stay after the step
    // that fills it in.
    createDynamicNv();
    setNvLength();
}

void DriverDp::onUpdate() {
    assignNvIndex();
    assignDefaultSelector();
    markStoredIds();
    driver::Driver* driver = getDriver();
    // During start-up the length and type steps are skipped, but the binding update at the end
    // still runs.
    if (driver != nullptr && driver->isDriverInitialized()) {
        setNvLength();
        const schema::fragment::DeviceDp* previous = getCfgOld();
        if (cfg() != nullptr && previous != nullptr && previous->getCfg().getValueType() != getValueType()) {
            if (LonDriverServices* lon = getLonDriver()) {
                varkind::TypeManager& types = lon->getTypeManager();
                const varkind::VarType* type = types.getVarType(types.toTypeId(getValueType()));
                // Keeps the length in step with the new type before the value is converted.
                if (type != nullptr && type->getSize() > 0 && type->getSize() != cfg()->getLength())
                    cfgChangeable()->setLength(type->getSize());
            }
            // Works on a copy, since convertValue() overwrites its argument. If the conversion
            // fails, the current value stays as it is.
            json::Value value = getCurrentValue();
            const std::string from = previous->getCfg().getValueType();
            if (convertValue(value, from, getValueType())) {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("DriverDp::onUpdate, Dp Index: %d, dat: %s set with new Value: %s\n", getHandle(),
                                  toLogText(getCurrentValue()).c_str(), toLogText(value).c_str());
                datChangeable()->setValue(value);
            }
        }
    }
    updateBinding();
}

// Gives the index back to the pool, takes the variable off the host node, then clears bindings in
// both directions: those that point here and those that start here.
void DriverDp::onDelete() {
    DriverDevice* device = getDriverDevice();
    if (device != nullptr && getHandle() >= 0) (void)device->getDpHandlePool().remove(getHandle());
    driver::Driver* driver = getDriver();
    // Before the driver is initialized the host variable is left alone.
    if (driver != nullptr && driver->isDriverInitialized()) deleteDynamicNv();
    deleteBindingForDestination();
    resetBinding(ownForwards());
}

// Carries over from the previous configuration what must survive a rebuild: direction, variable
// index and bindings.
void DriverDp::inheritProperties(const schema::fragment::DeviceDp& previous) {
    if (cfg() == nullptr) return;
    const DriverDpCfgBase& old = previous.getCfg();
    // For static variables and CPs the device fixes the index and direction, so the old values win
    // over those in the new configuration.
    const bool fixed = isStatic() || cfg()->isCp();
    // InOut on either side blocks the transfer; only a plain In or Out replaces a differing one.
    if (fixed && cfg()->getDirection() != DriverDpCfgBase::DIRECTION_InOut &&
        old.getDirection() != DriverDpCfgBase::DIRECTION_InOut && cfg()->getDirection() != old.getDirection())
        cfgChangeable()->setDirection(old.getDirection());
    const int32_t oldHandle = old.getHandle();
    if (oldHandle >= 0) {
        // With old index 5, a static point or one without an index takes 5. A dynamic point that
        // already has 7 keeps it, and the host variable at 5 is removed because nothing refers to
        // it under this point any more.
        if (fixed || getHandle() < 0) {
            if (getHandle() != oldHandle) cfgChangeable()->setHandle(oldHandle);
        } else if (getHandle() != oldHandle) {
            removeDynamicNv(oldHandle);
        }
    }
    // A file-based CP has an object as address, so there are no selectors or selector bindings to
    // compare.
    if (cfg()->isCp() && cfg()->getAddress().isObject()) return;
    const int32_t newSelector = getSelector();
    // An old address that is not an integer counts as no selector, the same as -1 from
    // getSelector().
    const int32_t oldSelector = old.getAddress().isInteger() ? static_cast<int32_t>(old.getAddress().getInteger()) : -1;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDp::inheritProperties, Dp Index: %d, NewSelector: %d, OldSelector: %d\n", getHandle(),
                      newSelector, oldSelector);
    const ForwardMap& oldForwards = old.getForward();
    // Two valid but different selectors make all the old bindings obsolete. Otherwise the old and
    // the new map are both passed on, so that the ones still present can be kept.
    if (newSelector >= 0 && oldSelector >= 0 && newSelector != oldSelector)
        resetBinding(&oldForwards);
    else
        resetOldBindings(&oldForwards, ownForwards());
}

// ---- value conversion ----------------------------------------------------------------------

json::Value* DriverDp::convertFromRaw(const base::Buffer& raw) const {
    // Returns a new object on the heap that the caller has to take over. Apart from router tables
    // the bytes are wrapped unchanged and not decoded by type.
    const driver::Fb* fb = getFb();
    const int32_t handle = getHandle();
    // Only array points with index 0 to 3 in a router table block are unpacked into numbers; with
    // no bytes they get the plain buffer value instead.
    if (fb != nullptr && fb->getType() == type_routerTableConfig && getValueType() == typeArray && handle >= 0 &&
        handle <= 3 && raw.getSize() > 0) {
        auto* bits = new json::Value(json::JT_Array);
        const uint8_t* data = raw.getData();
        // Lists the position of each set bit, lowest bit first. If byte 1 holds 0x05, the array
        // gets 8 and 10. This reverses tableFromArray().
        for (size_t i = 0; i < raw.getSize(); ++i)
            for (int j = 0; j < 8; ++j)
                if ((data[i] >> j) & 1) bits->append(json::Value(static_cast<int64_t>(i * 8 + static_cast<size_t>(j))));
        return bits;
    }
    return new json::Value(raw);
}

// Picks the conversion by the form of the value and the type: buffers as they are, LON types
// through the type manager, other strings as hex, and arrays as router tables.
bool DriverDp::convertToRaw(const json::Value& value, base::Buffer& raw) const {
    // Buffers pass without a length or type check, even when there is no driver or configuration.
    if (value.isBuffer()) {
        raw = value.asBuffer();
        return true;
    }
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr || cfg() == nullptr) return false;
    const std::string& type = getValueType();
    bool ok = false;
    if (type.compare(0, valueTypeLon.size(), valueTypeLon) == 0) {
        // Whatever parsing the ID or converting the value throws is turned into a plain failure,
        // so callers need only look at the result.
        try {
            varkind::TypeId id;
            id.fromString(type.substr(valueTypeLon.size()));
            // Held in a local so that the scope covers the conversion and ends with this block.
            const util::Redact::SecretScope secret = secretScope();
            ok = lon->getTypeManager().jsonToRaw(id, value, raw);
        } catch (...) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[convertToRaw][exception] (unknown)\n");
            ok = false;
        }
    } else if (value.isString()) {
        const std::string& text = value.asString();
        // Hex digits (blanks between them allowed), in pairs: a text that is not all hex is
        // refused rather than sent as the bytes it began with.
        size_t digits = 0;
        // "0A 1F" has four digits and gives two bytes. "0A1" fails for its odd count, "0G" for the
        // letter, and an empty or all-blank text for having no digits.
        ok = true;
        for (char c : text) {
            if (std::isxdigit(static_cast<unsigned char>(c)) != 0)
                ++digits;
            else if (c != ' ')
                ok = false;
        }
        // Decoded into a local buffer, so the output receives only a complete result.
        base::Buffer bytes;
        ok = ok && digits > 0 && digits % 2 == 0 && util::BinaryUtils::stringToBuffer(bytes, text, 0) > 0;
        if (ok) raw = bytes;
    } else if (value.isArray() || value.isObject()) {
        // Arrays of a type that is not a LON type are understood only for routers, where they are
        // bit tables.
        const DriverDevice* device = getDriverDevice();
        ok = device != nullptr && device->isRouter() && tableFromArray(value, raw);
    }
    // A failed conversion leaves an empty buffer, so old or partial bytes cannot be mistaken for a
    // result.
    if (!ok) raw = base::Buffer();
    return ok;
}

// Converts in place by way of the raw bytes: the value is encoded with the old type and decoded
// with the new one. The old type has no effect when the value is already a buffer.
bool DriverDp::convertValue(json::Value& value, const std::string& fromType, const std::string& toType) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDp::convertValue] value: '%s' from valueType=%s to %s\n", toLogText(value).c_str(),
                      fromType.c_str(), toType.c_str());
    driver::Driver* driver = getDriver();
    if (driver == nullptr) return false;
    driver::BusInterface* bus = driver->getBusInterface();
    base::Buffer raw;
    if (!value.isBuffer()) {
        if (bus == nullptr || !bus->jsonToRaw(raw, value, fromType, *this)) return false;
    } else {
        // Raw bytes already are the form wanted, so this case succeeds without needing the bus
        // interface.
        if (toType == typeRawHex) return true;
        raw = value.asBuffer();
    }
    if (bus == nullptr) return false;
    return bus->rawToJson(value, raw, toType, *this, nullptr);
}

// ---- type handling -------------------------------------------------------------------------

driver::Dp* DriverDp::getRelatedDp() const {
    // Only a CP of the type SCPTnvType with a decoded object as value can steer another point. For
    // all others the result is null, which also ends changeTypeFromNvTypeCp().
    if (cfg() == nullptr || !cfg()->isCp() || getValueType() != valueType_SCPTnvType || !getCurrentValue().isObject())
        return nullptr;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDp::getRelatedDp, Dp Index: %d, Value: '%s'\n", getHandle(),
                      toLogText(getCurrentValue()).c_str());
    const std::string relatesTo = getRelatesTo();
    if (getDriverDevice() == nullptr || relatesTo.empty() || getFb() == nullptr) return nullptr;
    // The relation is a point's key, and it is looked up only within this point's own function
    // block.
    for (const auto& entry : getFb()->getDps())
        if (entry.first == relatesTo) return entry.second;
    return nullptr;
}

// Applies the type described by this CP to the point it relates to. Returns true once the type was
// found and handed to setNewType(), even if the target already had it.
bool DriverDp::changeTypeFromNvTypeCp(bool force) {
    driver::Dp* related = getRelatedDp();
    if (related == nullptr) return false;
    const json::Value& v = getCurrentValue();
    const json::Value* programId = v.findProperty("type_program_ID");
    const json::Value* scope = v.findProperty("type_scope");
    const json::Value* index = v.findProperty("type_index");
    const json::Value* category = v.findProperty("type_category");
    // All four members are needed in the expected form; a partly filled value changes nothing.
    if (programId == nullptr || !programId->isString() || scope == nullptr || !scope->isInteger() ||
        index == nullptr || !index->isInteger() || category == nullptr || !category->isString())
        return false;
    const std::string& cat = category->asString();
    // These two categories do not name a type that could be applied.
    if (cat == "NVT_CAT_INITIAL" || cat == "NVT_CAT_NUL") return false;
    std::string prefix;
    // Blanks are dropped and the scope is appended: "80 00 01" with scope 3 becomes "800001-3",
    // the form the index lookup takes as prefix.
    for (char c : programId->asString())
        if (c != ' ') prefix += c;
    prefix += "-" + std::to_string(scope->asInt64());
    LonDriverServices* lon = getLonDriver();
    auto* target = dynamic_cast<DriverDp*>(related);
    if (lon == nullptr || target == nullptr) return false;
    const varkind::TypeId id =
        lon->getTypeManager().getTypeIdByIndex(prefix, varkind::RT_Nv, static_cast<int32_t>(index->asInt64()));
    // An index unknown under this prefix leaves the related point's type untouched.
    if (!id) return false;
    target->setNewType(id, force);
    return true;
}

// Changes type and length in the configuration first, then on the host node's variable if the
// device is reached through the local interface.
void DriverDp::setNewType(const varkind::TypeId& typeId, bool force) {
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr || cfg() == nullptr) return;
    varkind::TypeManager& types = lon->getTypeManager();
    const std::string full = types.toFullTypeId(typeId, true);
    // Without force an unchanged type ends here, which spares the host update and the fresh read.
    // This matters because the type CP is evaluated again after each data update.
    if (!force && getValueType() == full) return;
    cfgChangeable()->setValueType(full);
    const varkind::VarType* type = types.getVarType(typeId);
    // If the type manager does not know the type, the old length stays and the host node is not
    // touched.
    if (type != nullptr) cfgChangeable()->setLength(type->getSize());
    DriverDevice* device = getDriverDevice();
    HostDevice* host = device != nullptr && device->hasNiLink() ? hostOf(device) : nullptr;
    if (host == nullptr || type == nullptr || getHandle() < 0) return;
    LtNetworkVariable* nv = host->getNv(getHandle());
    if (nv == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDp::setNewType, Dp Index: %d, Size: '%d'\n", getHandle(), type->getSize());
    // Only types of scope 0 are passed by index; for any other scope the variable gets 0.
    nv->setType(typeId.getScope() == varkind::TypeId::Scope_0 ? type->getIndex() : 0);
    // The length is changed only on variables that have flag bit 21 set.
    if ((nv->getFlags() & (1u << 21)) != 0) (void)nv->setLength(type->getSize());
    // The value held so far was decoded with the old type, so it is requested again from the bus.
    getValueFromBus(true, -1, nullptr);
}

// Takes name, type and length from a variable of the host node and changes only those settings
// that differ.
void DriverDp::updateFromHostNv(const std::string& nvName, int32_t nvLength, int32_t standardTypeIndex) {
    if (cfg() == nullptr) return;
    const std::string* label = cfg()->getLabel();
    if (label == nullptr || *label != nvName) {
        std::string name = nvName;
        const LonDriverServices* lon = getLonDriver();
        const schema::fragment::DeviceFb* fbCfg = getFb() != nullptr ? getFb()->getCfg() : nullptr;
        const std::string* fbLabel = fbCfg != nullptr ? fbCfg->getMeta().getLabel() : nullptr;
        // In a block whose label carries a number in brackets, the name is simplified unless the
        // driver keeps legacy names.
        if ((lon == nullptr || !lon->keepsLegacyNames()) && fbLabel != nullptr) {
            const size_t open = fbLabel->find('[');
            const size_t close = open == std::string::npos ? std::string::npos : fbLabel->find(']', open);
            // "Lamp[3]" qualifies, "Lamp[]" and "Lamp[a]" do not. If there is no bracket the flag
            // is false, so the digit loop below does not run and the wrapped start index is never
            // used.
            bool number = close != std::string::npos && close > open + 1;
            for (size_t i = open + 1; number && i < close; ++i) number = (*fbLabel)[i] >= '0' && (*fbLabel)[i] <= '9';
            if (number) util::StringUtils::simplify(name, true);
        }
        cfgChangeable()->setLabel(name);
    }
    if (LonDriverServices* lon = getLonDriver()) {
        varkind::TypeManager& types = lon->getTypeManager();
        // The empty prefix goes with an index that is meant as a standard type.
        const varkind::TypeId id = types.getTypeIdByIndex(std::string(), varkind::RT_Nv, standardTypeIndex);
        if (!id) {
            // An unknown index does not displace a type that is already set; raw hex is only the
            // fallback for a point with none.
            if (getValueType().empty()) cfgChangeable()->setValueType(typeRawHex);
        } else {
            const std::string full = types.toFullTypeId(id, true);
            if (full != getValueType()) {
                cfgChangeable()->setValueType(full);
                const varkind::VarType* type = types.getVarType(id);
                // A type without a unit leaves the configured unit as it is.
                if (type != nullptr && type->getRoot() != nullptr && !type->getRoot()->getUnit().empty())
                    cfgChangeable()->setUnit(type->getRoot()->getUnit());
            }
        }
    }
    // The variable's own length has the last word, even over the type just set, because it is the
    // size the host node works with.
    if (cfg()->getLength() != nvLength) cfgChangeable()->setLength(nvLength);
    const DriverDevice* device = getDriverDevice();
    // A CP of the local device sends its configured value to the bus once name, type and length
    // are settled.
    if (cfg()->isCp() && device != nullptr && device->isLocal()) putValueToBus(false);
}

void DriverDp::setDynamicType(bool isStatic) {
    if (cfg() == nullptr) return;
    cfgChangeable()->setDynamicType(isStatic ? DriverDpCfgBase::DYNAMIC_Static : DriverDpCfgBase::DYNAMIC_Dynamic);
}

// ---- host NVs ------------------------------------------------------------------------------

void DriverDp::createDynamicNv() {
    // Creates the host node's variable for a dynamic point. CPs, static points, points without an
    // index and devices whose application is not the host node are passed over, so callers need
    // not check for these.
    DriverDevice* device = getDriverDevice();
    HostDevice* host = hostOf(device);
    if (host == nullptr || cfg() == nullptr || cfg()->isCp() || !isDynamic() || getHandle() < 0) return;
    std::string name = getDpId();
    if (name.empty()) {
        // A point without an ID is named after its index, for example DynNV_7. Longer IDs are cut
        // to 29 characters.
        char text[32];
        std::snprintf(text, sizeof text, "DynNV_%d", getHandle());
        name = text;
    } else if (name.size() > 29) {
        name.resize(29);
    }
    int32_t typeIndex = 0;
    if (LonDriverServices* lon = getLonDriver()) {
        varkind::TypeManager& types = lon->getTypeManager();
        const varkind::TypeId id = types.toTypeId(getValueType());
        const varkind::VarType* type = types.getVarType(id);
        // Types of other scopes are announced with index 0, the same convention as in
        // setNewType().
        if (type != nullptr && id.getScope() == varkind::TypeId::Scope_0) typeIndex = type->getIndex();
    }
    (void)host->createDynamicNv(getHandle(), cfg()->getLength(), typeIndex, name.c_str(),
                                cfg()->getDirection() != DriverDpCfgBase::DIRECTION_In);
}

// Takes the index as an argument because inheritProperties() has to remove the variable at the old
// index, when getHandle() already gives the new one.
void DriverDp::removeDynamicNv(int32_t nvIndex) {
    HostDevice* host = hostOf(getDriverDevice());
    if (host == nullptr || cfg() == nullptr || cfg()->isCp() || nvIndex < 0) return;
    (void)host->removeDynamicNv(nvIndex);
}

void DriverDp::deleteDynamicNv() {
    // Variables are taken off the node only if this driver manages the network on its own.
    if (isDynamic() && isManagementStandalone()) removeDynamicNv(getHandle());
}

void DriverDp::setNvLength() {
    HostDevice* host = hostOf(getDriverDevice());
    // Static points keep the length their variable was defined with; only the others are adjusted.
    if (host == nullptr || cfg() == nullptr || cfg()->isCp() || isStatic() || getHandle() < 0) return;
    (void)host->setNvLength(getHandle(), cfg()->getLength());
}

// ---- NV index and selector -----------------------------------------------------------------

void DriverDp::assignNvIndex() {
    if (cfg() == nullptr) return;
    // A file-based CP is found through its file position and needs no variable index, so none is
    // taken from the pool for it.
    if (getHandle() < 0 && isFileProperty()) return;
    DriverDevice* device = getDriverDevice();
    if (device == nullptr) return;
    IdPool& pool = device->getDpHandlePool();
    if (getHandle() < 0) {
        const int32_t index = pool.getLowestFree();
        // With no free index left the point stays without one, and the steps that need an index
        // then skip it.
        if (index < 0) return;
        cfgChangeable()->setHandle(index);
    }
    // Also done for an index that came with the configuration, so the pool does not give it to
    // another point.
    pool.add(getHandle());
}

// Gives an unbound point a selector of its own by counting down from the base: index 0 gets the
// base, index 3 gets the base minus 3. Points with different indexes therefore never share a
// default selector.
void DriverDp::assignDefaultSelector() {
    const int32_t handle = getHandle();
    if (handle < 0 || isFileProperty()) return;
    const int32_t selector = getSelector();
    // A selector in the bound range belongs to an existing binding and must survive. The second
    // test spares the update flags when the default is already in place.
    if ((selector >= 0 && selector <= maxBoundSelector) || selector == unboundSelectorBase - handle) return;
    setSelector(unboundSelectorBase - handle);
}

// Returns -1 for a missing configuration, an address that is not an integer, or a number that does
// not fit. Callers test for a negative result.
int32_t DriverDp::getSelector() const {
    const DriverDpCfgBase* c = cfg();
    if (c == nullptr || !c->getAddress().isInteger()) return -1;
    const int64_t value = c->getAddress().getInteger();
    return value >= -2147483647 && value <= 2147483647 ? static_cast<int32_t>(value) : -1;
}

// Values above maxBoundSelector are the unbound defaults, counted down from unboundSelectorBase.
bool DriverDp::hasBoundSelector() const {
    const int32_t selector = getSelector();
    return selector >= 0 && selector <= maxBoundSelector;
}

void DriverDp::setSelector(int32_t selector) {
    // A file-based CP keeps its file position in the address, which an integer would overwrite.
    if (cfg() == nullptr || isFileProperty()) return;
    const schema::fragment::DpAddress& address = cfg()->getAddress();
    // Writing the same selector again must not raise the binding flags below.
    if (address.isInteger() && address.getInteger() == selector) return;
    if (Logger::isEnabled(Logger::DEBUG)) {
        std::string name;
        Logger::debug("[%s %04i][DriverDp::setSelector]Set selector for: '%s' to: %d\n", srcName(), __LINE__,
                      nameOf(*this, name), selector);
    }
    // The assignment goes through the reference into the configuration, so the address itself
    // changes to an integer.
    cfgChangeable()->getAddress() = static_cast<int64_t>(selector);
    if (DriverDevice* device = getDriverDevice()) {
        device->setBindingsChanged(true);
        device->setBindingNeedsUpdate(true, true);
    }
}

// For changes to an existing point: beyond setSelector() it marks the point's own binding as
// changed. A selector that stays the same has no effect at all.
void DriverDp::updateSelector(int32_t selector) {
    const int32_t old = getSelector();
    if (old == selector) return;
    if (Logger::isEnabled(Logger::DEBUG)) {
        std::string name;
        Logger::debug("[%s %04i][DriverDp::updateSelector]Change selector for: '%s' from: %d to: %d\n", srcName(),
                      __LINE__, nameOf(*this, name), old, selector);
    }
    setSelector(selector);
    _bindingChanged = true;
    if (DriverDevice* device = getDriverDevice()) device->setBindingNeedsUpdate(true, true);
}

// Returns the point to its unbound state: it gives up its address table entry and goes back to the
// default selector.
void DriverDp::resetSelector() {
    const int32_t handle = getHandle();
    // Without an index there is nothing to subtract, so the base itself is used.
    const int32_t unbound = handle >= 0 ? unboundSelectorBase - handle : unboundSelectorBase;
    DriverDevice* device = getDriverDevice();
    if (Logger::isEnabled(Logger::DEBUG)) {
        std::string name;
        Logger::debug("[%s %04i][DriverDp::resetSelector]Reset selector for: '%s' from: %d to: %d, Device: %s\n",
                      srcName(), __LINE__, nameOf(*this, name), getSelector(), unbound,
                      device != nullptr ? device->getLabel().c_str() : "NULL");
    }
    if (device != nullptr) {
        // Releasing an entry counts as a binding change even if the selector turns out to be the
        // unbound one already.
        if (_addressIndex >= 0) _bindingChanged = true;
        const int32_t old = _addressIndex;
        // Cleared before the delete call, so that the device already sees this point as no longer
        // using the entry.
        _addressIndex = -1;
        (void)device->DeleteAddressTableEntry(old, false);
    }
    updateSelector(unbound);
}

// ---- configuration-property files ----------------------------------------------------------

namespace {
// Reads one non-negative number from an object address. A missing member, another type or a value
// beyond 32 bits gives -1, so -1 never stands for a real position.
int32_t addressMember(const DriverDpCfgBase* c, const char* key) {
    if (c == nullptr || !c->getAddress().isObject()) return -1;
    const json::Value* member = c->getAddress().getObject().findProperty(key);
    if (member == nullptr || !member->isInteger()) return -1;
    const int64_t value = member->asInt64();
    return value >= 0 && value <= 2147483647 ? static_cast<int32_t>(value) : -1;
}
}  // namespace

int32_t DriverDp::getFileIndex() const { return addressMember(cfg(), "fileIndex"); }
int32_t DriverDp::getFileOffset() const { return addressMember(cfg(), "fileOffset"); }

// Queues a read of this CP's bytes; the value arrives later through EndFileTransferLMFile().
bool DriverDp::readCpFile() {
    // A stronger pending action, such as a write, is not downgraded to a read.
    if (getPendingAction() > PendingAction_Read) return false;
    setPendingAction(PendingAction_Read);
    DriverDevice* device = getDriverDevice();
    if (device == nullptr || cfg() == nullptr) return false;
    // The file-transfer variables and CP-file records are found before the first transfer.
    if (!device->getFileXferResolved()) device->initFileTransferDps();
    // The second argument is the direction: 0 reads, and writeCpFile() passes 1.
    return device->transferCpFile(getFileIndex(), 0, getFileOffset(), cfg()->getLength());
}

// Queues the write without a check of the pending action, so it takes precedence over a read that
// is still waiting.
bool DriverDp::writeCpFile() {
    setPendingAction(PendingAction_Write);
    DriverDevice* device = getDriverDevice();
    if (device == nullptr || cfg() == nullptr) return false;
    if (!device->getFileXferResolved()) device->initFileTransferDps();
    // What this CP demands for a write is noted in the file's record before the transfer is
    // requested, so the pass that picks up the region finds it there. Several CPs of one file add
    // up: block handles are collected in a set, and the flags are only ever raised here.
    if (FileTransferState* record = device->getCpFileInfo(getFileIndex())) {
        const schema::fragment::DeviceFb* fbCfg = getFb() != nullptr ? getFb()->getCfg() : nullptr;
        if (isDisableFb() && fbCfg != nullptr) record->fbIndexes.insert(fbCfg->getMeta().getHandle());
        if (isOfflineDevice()) record->offline = true;
        if (isRequireReset()) record->reset = true;
    }
    return device->transferCpFile(getFileIndex(), 1, getFileOffset(), cfg()->getLength());
}

namespace {
// Gives null for a missing configuration or one that is not a CP, which is why the queries below
// answer false or empty for network variables.
const DriverCpCfg* cpOf(const DriverDpCfgBase* c) { return dynamic_cast<const DriverCpCfg*>(c); }
}  // namespace

// An attribute that is not present counts as false; the three queries after this one follow the
// same pattern of test, then read.
bool DriverDp::isConstant() const {
    const DriverCpCfg* cp = cpOf(cfg());
    return cp != nullptr && cp->hasConstant() && cp->getConstant();
}
bool DriverDp::isDisableFb() const {
    const DriverCpCfg* cp = cpOf(cfg());
    return cp != nullptr && cp->hasDisableFb() && cp->getDisableFb();
}
bool DriverDp::isOfflineDevice() const {
    const DriverCpCfg* cp = cpOf(cfg());
    return cp != nullptr && cp->hasOfflineDevice() && cp->getOfflineDevice();
}
bool DriverDp::isRequireReset() const {
    const DriverCpCfg* cp = cpOf(cfg());
    return cp != nullptr && cp->hasRequireReset() && cp->getRequireReset();
}
// An empty text means no relation, and getRelatedDp() ends on it.
std::string DriverDp::getRelatesTo() const {
    const DriverCpCfg* cp = cpOf(cfg());
    return cp != nullptr && cp->getRelatesTo() != nullptr ? *cp->getRelatesTo() : std::string();
}

// ---- predicates ----------------------------------------------------------------------------

bool DriverDp::isPolled() const { return cfg() != nullptr && cfg()->hasIsPolled() && cfg()->getIsPolled(); }

// Not simply the opposite of isDynamic(): when the configuration is not a DriverDpCfg, as well as
// when there is none, both are false.
bool DriverDp::isStatic() const {
    const auto* c = dynamic_cast<const DriverDpCfg*>(cfg());
    return c != nullptr && c->getDynamicType() == DriverDpCfgBase::DYNAMIC_Static;
}

bool DriverDp::isDynamic() const {
    const auto* c = dynamic_cast<const DriverDpCfg*>(cfg());
    return c != nullptr && c->getDynamicType() == DriverDpCfgBase::DYNAMIC_Dynamic;
}

// Tells whether this point, as the source, may be bound to the other one. The test is not
// symmetric, since direction and CP status are checked on the target only.
bool DriverDp::isBindingAllowed(const DriverDp* other) const {
    if (other == nullptr || other->cfg() == nullptr || cfg() == nullptr || other->cfg()->isCp()) return false;
    if (other->getDirection() == DriverDpCfgBase::DIRECTION_Out) return false;
    // Both ends must have the same number of bytes, even when neither type is a standard one.
    if (other->cfg()->getLength() != cfg()->getLength()) return false;
    // A polled source can only serve a target that is polled as well.
    if (isPolled() && !other->isPolled()) return false;
    // Equal types always fit at this stage. Different types are accepted only if neither is a
    // standard type, so two standard types of equal length are still refused.
    if (getValueType() == other->getValueType()) return true;
    static const std::string standard = varkind::TypeId::StdPrefix;
    if (getValueType().find(standard) != std::string::npos) return false;
    return other->getValueType().find(standard) == std::string::npos;
}

int32_t DriverDp::getDirection() const {
    const DriverDpCfgBase* c = cfg();
    // A point without a configuration counts as InOut, the value that isBindingAllowed() does not
    // reject.
    return c != nullptr ? static_cast<int32_t>(c->getDirection()) : DriverDpCfgBase::DIRECTION_InOut;
}

bool DriverDp::isFileProperty() const {
    const DriverDpCfgBase* c = cfg();
    // The kind of address decides: an object holds file index and offset, an integer is a
    // selector.
    return c != nullptr && c->isCp() && c->getAddress().isObject();
}

}  // namespace tesk::lon_driver
