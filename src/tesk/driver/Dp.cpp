/*
 * Runs a datapoint's life cycle, answers REST reads of it, and looks after its status tags, value
 * types and outgoing configuration. The hooks drive the flow: creation and update register the
 * keys, tell the function block, send the configuration and then restart the timers from refreshed
 * properties. beforeUpdate must come before afterUpdate, because the old copy it takes feeds
 * inheritance and the comparison that decides whether to send. Device and driver are reached
 * through the block, so a datapoint not yet linked gets null from these lookups. Edits through the
 * "changeable" getters mark the device as changed before the fragment is touched.
 */
#include "tesk/driver/Dp.h"

#include "tesk/base/Buffer.h"
#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/AbstractKeyDB.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/DpImpl.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/FbImpl.h"
#include "tesk/driver/KeyAccess.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/Redact.h"
#include "tesk/util/RestUtils.h"
#include "tesk/util/SchemaUtil.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::DeviceDp;
using schema::fragment::DeviceFb;
using schema::fragment::dp::Dat;
using schema::fragment::dp::DriverDpCfgBase;
using util::DateTimeUtils;

const std::string Dp::typeAny = "/~/type/value/any";
const std::string Dp::typeArray = "array";
const std::string Dp::typeBoolean = "boolean";
const std::string Dp::typeInteger = "integer";
const std::string Dp::typeNumber = "number";
const std::string Dp::typeObject = "object";
const std::string Dp::typeRawHex = "/~/type/value/rawHex";
// Also the prefix of typeAny and typeRawHex, so a prefix test against it matches those two as
// well.
const std::string Dp::typeResource = "/~/type/";
const std::string Dp::typeString = "string";

namespace {
// The plain alias of typeAny that value types may carry.
const std::string s_any = "any";

// Indexed directly by DpStatus, so the order must follow the enum: DS_Alarm is 4 and picks
// "alarm".
const std::string s_statusTexts[] = {"offline", "invalid", "type-mismatch", "unknown", "alarm", "error"};

// A text shorter than the prefix gives false: compare clips the range to the text's end and then
// finds the lengths different.
bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

bool formatting(const Driver* driver) {
    return driver != nullptr && driver->hasDriverFlag(Driver::DF_EnableFormatting);
}

// Callback for secretScope. The untyped pointer must be the Dp that was passed along with it, as
// it is cast back without a check.
bool namesSecret(const void* dp) { return util::Redact::isSecretUrl(static_cast<const Dp*>(dp)->getUri().toString()); }
}  // namespace

const std::string& Dp::toString(DpStatus status) {
    // The range check protects the array access below, since a status may have been cast from any
    // integer.
    if (status < DS_Offline || status > DS_Error) return base::emptyString;
    return s_statusTexts[status];
}

const std::string& Dp::toJsonString(json::JsonType type) {
    switch (type) {
        case json::JT_Boolean: return typeBoolean;
        case json::JT_Integer: return typeInteger;
        case json::JT_Number: return typeNumber;
        case json::JT_String: return typeString;
        case json::JT_Array: return typeArray;
        case json::JT_Object: return typeObject;
        case json::JT_Buffer: return typeRawHex;
        default: return base::emptyString;
    }
}

// Tries each JSON type through toJsonString, so both directions share one table. This needs the
// enum values from JT_Boolean to JT_Buffer to be contiguous. "any" and typeAny have no JSON type
// of their own and give JT_Null.
json::JsonType Dp::fromTypeString(const std::string& text) {
    for (int t = json::JT_Boolean; t <= json::JT_Buffer; ++t) {
        const auto type = static_cast<json::JsonType>(t);
        if (text == toJsonString(type)) return type;
    }
    return json::JT_Null;
}

// The flags are bit-fields without initializers in the class, so each one has to be set here. A
// flag added there needs an entry here too.
Dp::Dp() : _hidden(false), _firstPoll(true), _statusChanged(false), _getRequested(false), _readRequested(false) {}

Dp::~Dp() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Dp::~Dp] %p %p\n", static_cast<const void*>(this), static_cast<const void*>(_cfg));
    // No timer may reach this object once its parts start to go.
    (void)_heartbeatTimer.stop();
    (void)_throttleTimer.stop();
    (void)_maxReceiveTimer.stop();
    (void)_pollRateTimer.stop();
}

// ---- overridable behaviour ---------------------------------------------------------------

void Dp::processRestGet(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    const size_t segments = uri.getParts().size();
    // Six segments address the datapoint itself, as in "/~/d/fb/b/dp/n"; a trailing "cfg" makes
    // seven. The first form asks for the value and also sends the configuration, while the seventh
    // segment limits the answer to the configuration. Both send with persist off because a read
    // changes nothing worth storing.
    if (util::UriUtils::isDp(uri) && segments == 6) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::processRestGet] 1\n");
        const std::string valueType = util::RestUtils::getValueType(request);
        getValueFromBus(false, util::RestUtils::getMaxAge_ms(request), valueType.empty() ? nullptr : &valueType);
        sendCfgAsRestResponse(false);
    } else if (util::UriUtils::isDpDat(uri)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::processRestGet] 2\n");
        requestDat(request);
    } else if (util::UriUtils::isDpCfg(uri) && segments == 7) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::processRestGet] 3\n");
        sendCfgAsRestResponse(false);
    }
}

// PUT and DELETE share one handler, which has to tell them apart by the request's method.
void Dp::processRestPutFragment(RestRequest& request) { processRest_Fragment(request); }
void Dp::processRestDeleteFragment(RestRequest& request) { processRest_Fragment(request); }
void Dp::inheritProperties(const DeviceDp&) {}

void Dp::afterUpdateDat(bool writeToBus) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::afterUpdateDat]\n");
    // Raw hex text becomes a buffer first, so that the block, the bus write and the propagation
    // below all work on the converted value.
    formatValue();
    (void)setStatus(DS_Invalid, false);
    // The block hears of the new value unless the direction is Out.
    if (_cfg != nullptr && _cfg->getCfg().getDirection() != DriverDpCfgBase::DIRECTION_Out && _fb != nullptr)
        FbImpl::dpDatUpdated(*_fb, *this);
    // A bus datapoint that is not to be written stops here, so nothing is propagated by this
    // method either. A virtual datapoint, or one of a network-interface device, has no bus write
    // and records its value as the last propagated one instead.
    if (isBusDatapoint()) {
        if (!writeToBus) return;
        putValueToBus(false);
    } else {
        populateLastPropagatedValue();
    }
    Driver* driver = getDriver();
    if (driver != nullptr && driver->isInterfaceMode(Driver::DIM_Oribel)) {
        setReadRequested(true);
        propagateCurrentValue(nullptr);
    }
}

bool Dp::checkValue(json::Value* value, const std::string& valueType) {
    // A type named by the request skips the check against the configured type.
    if (!valueType.empty() || _cfg == nullptr) return true;
    const std::string& configured = _cfg->getCfg().getValueType();
    if (configured.empty() || configured == typeAny || configured == s_any) return true;
    // Built-in types pass without a look at the value: with "integer" configured, a string is
    // accepted here. Judging that fit is left to checkDpType, which sets a status tag instead of
    // refusing.
    if (fromTypeString(configured) != json::JT_Null) return true;
    Driver* driver = getDriver();
    BusInterface* bus = driver != nullptr ? driver->getBusInterface() : nullptr;
    // What remains is a type that only the bus strategy can judge, so a missing value or a missing
    // strategy means refusal.
    if (value == nullptr || bus == nullptr) return false;
    return bus->checkJsonValue(*value, configured, *this);
}

bool Dp::isOffnet() const { return false; }
bool Dp::isMaintenance() const { return false; }

bool Dp::isBusDp() const {
    const Device* device = getDevice();
    // Without a device the datapoint counts as a bus datapoint.
    return device == nullptr || device->getCategory() != Device::Cat_NetworkInterface;
}

// ---- life cycle --------------------------------------------------------------------------

void Dp::keysUpdated() {
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysUpdate(*this);
}

void Dp::afterCreate() {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::afterCreate]\n");
    // The order matters: the value is formatted and old tags are dropped before the keys are
    // registered, and a default value is filled in before onCreate and the block see the
    // datapoint.
    formatValue();
    clearStatus();
    Driver* driver = getDriver();
    if (driver != nullptr) (void)driver->getImpl()->handleKeysUpdate(*this);
    checkDefaultValue();
    onCreate();
    if (_cfg != nullptr && _fb != nullptr) FbImpl::dpCfgUpdated(*_fb, *this);
    sendCfgAsRestResponse(true);
    if (driver != nullptr && driver->isInterfaceMode(Driver::DIM_Oribel) && driver->isDriverInitialized())
        propagateCurrentValue(nullptr);
    // Refreshes the cached poll rate before the timer checks that follow; the same order is kept
    // in afterUpdate.
    setPropertiesFromCfg();
    checkPollRate(false, true);
    checkPropagationHeartbeat();
    checkMaxRcvTime();
}

void Dp::beforeUpdate() { populateCfgOld(); }

void Dp::afterUpdate() {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::afterUpdate]\n");
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysUpdate(*this);
    // No old copy exists when the device's origin did not hold this datapoint; inheritance is then
    // skipped.
    if (_cfgOld) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Dp::afterUpdate] call inheritProperties\n");
        inheritProperties(*_cfgOld);
    }
    onUpdate();
    if (_cfg != nullptr && _fb != nullptr) FbImpl::dpCfgUpdated(*_fb, *this);
    // Sends only for an outstanding GET or a real difference in the cfg part; a change of the dat
    // alone does not count. The old copy has to live until this comparison is done.
    if (isGetRequested() || (_cfg != nullptr && _cfgOld && !_cfg->getCfg().equals(_cfgOld->getCfg())))
        sendCfgAsRestResponse(true);
    _cfgOld.reset();
    setPropertiesFromCfg();
    checkPollRate(false, true);
    checkPropagationHeartbeat();
    checkMaxRcvTime();
}

void Dp::beforeDelete() {
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysDelete(*this);
    onDelete();
}

void Dp::populateCfgOld() {
    _cfgOld.reset();
    // A device can only be found through the block, so once it is non-null _fb may be dereferenced
    // below.
    const Device* device = getDevice();
    if (device == nullptr) return;
    const DeviceFb* origin = device->getFbOrigin(*_fb);
    if (origin == nullptr) return;
    auto it = origin->getDp().find(_fb->getDpId(*this));
    // A clone is needed because sending the configuration updates the origin, which would change
    // the old state under afterUpdate.
    if (it != origin->getDp().end() && it->second != nullptr)
        _cfgOld.reset(static_cast<DeviceDp*>(it->second->clone()));
}

void Dp::deleteCfgOld() { _cfgOld.reset(); }

// Members missing from the configuration fall back to visible and a poll rate of 0, so removing
// one in an update takes effect.
void Dp::setPropertiesFromCfg() {
    const DriverDpCfgBase* c = cfg();
    _hidden = c != nullptr && c->hasHidden() && c->getHidden();
    _pollRate = c != nullptr && c->hasPollRate() ? c->getPollRate() : 0.0f;
}

// ---- navigation --------------------------------------------------------------------------

Device* Dp::getDevice() const { return _fb != nullptr ? _fb->getDevice() : nullptr; }

Channel* Dp::getChannel() const {
    Device* device = getDevice();
    return device != nullptr ? device->getChannel() : nullptr;
}

Driver* Dp::getDriver() const {
    Device* device = getDevice();
    return device != nullptr ? device->getDriver() : nullptr;
}

DeviceDp* Dp::getCfgChangeable() {
    // The device is marked even when there is no configuration to return. Use getCfg for plain
    // reading, or the device will look changed.
    if (Device* device = getDevice()) device->setCfgChanged(true);
    return _cfg;
}

DriverDpCfgBase* Dp::cfgChangeable() {
    DeviceDp* c = getCfgChangeable();
    return c != nullptr ? &c->getCfg() : nullptr;
}

Dat* Dp::datChangeable() {
    DeviceDp* c = getCfgChangeable();
    return c != nullptr ? &c->getDat() : nullptr;
}

const DriverDpCfgBase* Dp::cfg() const { return _cfg != nullptr ? &_cfg->getCfg() : nullptr; }
const Dat* Dp::dat() const { return _cfg != nullptr ? &_cfg->getDat() : nullptr; }

int32_t Dp::getHandle() const { return _cfg != nullptr ? _cfg->getCfg().getHandle() : -1; }

const json::Value& Dp::getCurrentValue() const {
    // The result refers either into the block's fragment or to a shared null value, so it must not
    // be kept beyond a change of the configuration.
    return _cfg != nullptr ? _cfg->getDat().getValue() : json::Value::nullValue;
}

bool Dp::isCp() const { return _cfg != nullptr && _cfg->getCfg().isCp(); }

bool Dp::isVirtual() const {
    return _cfg != nullptr && _cfg->getCfg().getDynamicType() == DriverDpCfgBase::DYNAMIC_Virtual;
}

bool Dp::isRealBusDp() const { return _cfg != nullptr && !isVirtual() && isBusDp(); }

bool Dp::isBusDatapoint() const { return isRealBusDp(); }

const std::string& Dp::getValueType() const {
    return _cfg != nullptr ? _cfg->getCfg().getValueType() : base::emptyString;
}

base::Uri Dp::getUri() const {
    // A missing link gives an empty URI instead of a partial path. Otherwise a block at
    // "/~/d/fb/b" and the name "n" give "/~/d/fb/b/dp/n".
    if (_fb == nullptr || _fb->getDevice() == nullptr) return base::Uri();
    base::Uri uri = _fb->getUri();
    uri.getParts().push_back("dp");
    uri.getParts().push_back(_fb->getDpId(*this));
    return uri;
}

// The scope keeps a pointer to this datapoint, so it must end before the datapoint is destroyed.
util::Redact::SecretScope Dp::secretScope() const { return util::Redact::SecretScope(&namesSecret, this); }

std::string Dp::toLogText(const json::Value& value, uint16_t indent) const {
    return util::Redact::toString(getUri().toString(), value, indent);
}

base::Uri Dp::calculateUri(const std::string& suffix) const {
    base::Uri uri = getUri();
    if (suffix.empty()) return uri;
    // The suffix is joined as plain text and must bring its own slash: "/cfg" after ".../dp/n"
    // gives ".../dp/n/cfg", but "cfg" would give ".../dp/ncfg".
    return base::Uri(uri.toString() + suffix);
}

std::string Dp::getReadableName() const {
    std::string name = _fb != nullptr ? _fb->getReadableName() : std::string("/");
    // The slash is added even without a label, so a datapoint with neither block nor label reads
    // "//".
    name += '/';
    const std::string* label = _cfg != nullptr ? _cfg->getCfg().getLabel() : nullptr;
    if (label != nullptr) name += *label;
    return name;
}

std::string Dp::getAddressStr() const {
    if (_cfg == nullptr) return std::string();
    json::Value address;
    _cfg->getCfg().getAddress().toJson(address);
    return address.stringify(0);
}

base::Unique* Dp::getKeyOwnerOfDp(int32_t level) const {
    // The driver level is answered here through the block's links; other levels go to KeyAccess.
    if (level == AbstractKeyDB::OK_Driver) return getDriver();
    return KeyAccess::ownerOf(const_cast<Dp&>(*this), level);
}

void Dp::setPendingAction(PendingAction action) {
    // Actions are ranked, not merged as bits: Read (1) followed by Write (2) leaves Write, and
    // ReadWrite (3) has to be asked for as such.
    if (action > _pendingAction) _pendingAction = action;
}

void Dp::resetPendingAction(PendingAction action) {
    // Finishing a Read (1) leaves a pending Write (2) in place, while ReadWrite (3) clears
    // whatever is pending.
    if (_pendingAction <= action) _pendingAction = PendingAction_None;
}

// ---- status ------------------------------------------------------------------------------

bool Dp::setStatus(const std::string& text, bool set) {
    if (_cfg == nullptr || text.empty()) return false;
    // Leaving early when the tag is already in the wanted state keeps the device and the
    // status-changed flag untouched by repeated calls.
    if (util::SchemaUtil::isStatus(_cfg->getDat().getStatus(), text, set)) return false;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Dp::setStatus] '%s'   %s -> %s\n", getUri().toString().c_str(), text.c_str(),
                      set ? "set" : "delete");
    util::SchemaUtil::setStatus(datChangeable()->getStatus(), text, set);
    _statusChanged = true;
    return true;
}

bool Dp::setStatus(DpStatus status, bool set) {
    const Device* device = getDevice();
    // Offline set while the device is online, or removed while it is offline, is a contradiction.
    // It is only logged; the tag still follows the caller.
    if (status == DS_Offline && device != nullptr && device->getOnline() == set && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Dp::setStatus] online/offline mismatch '%s' while setting to %s\n",
                      getUri().toString().c_str(), set ? "offline" : "online");
    return setStatus(toString(status), set);
}

// Removes the tags one by one through setStatus, so that each removal is marked as a change. Only
// the six known texts are removed; the loop ends early once no tag is left.
void Dp::clearStatus() {
    if (_cfg == nullptr) return;
    for (int s = DS_Offline; s <= DS_Error; ++s) {
        if (_cfg->getDat().getStatus().empty()) return;
        (void)setStatus(toString(static_cast<DpStatus>(s)), false);
    }
}

void Dp::setLastUpdateToNow(const timespec* time) {
    if (_cfg == nullptr) return;
    timespec now{0, 0};
    if (time == nullptr) DateTimeUtils::nowRealTime(now);
    const std::string text = DateTimeUtils::toIsoTimeString(time != nullptr ? *time : now, true);
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Dp::setLastUpdateToNow] --> %s\n", text.c_str());
    datChangeable()->setLastUpdate(text);
}

void Dp::checkDpType(const json::Value& value) {
    if (_cfg == nullptr) return;
    const Dat& d = _cfg->getDat();
    // A value type stored with the value, as convertValue does, takes precedence over the
    // configured one.
    const std::string& vt = d.hasValueType() ? *d.getValueType() : _cfg->getCfg().getValueType();
    if (vt.empty()) {
        (void)setStatus(DS_TypeMismatch, false);
        return;
    }
    // Types written as a path, typeAny and typeRawHex among them, are not judged here and leave
    // the tag as it stands.
    if (startsWith(vt, typeResource)) return;
    // The plain alias of "any" takes every value, as checkValue does.
    if (vt == s_any) {
        (void)setStatus(DS_TypeMismatch, false);
        return;
    }
    const json::JsonType t = fromTypeString(vt);
    bool matches;
    // An integer also fits "number", so 5 passes there, while 5.5 does not fit "integer". A buffer
    // is accepted for "string", and null fits every type. A type text that is not built in gives
    // JT_Null above, so any value but null is a mismatch.
    switch (value.getType()) {
        case json::JT_Null: matches = true; break;
        case json::JT_Integer: matches = t == json::JT_Integer || t == json::JT_Number; break;
        case json::JT_Buffer: matches = t == json::JT_String || t == json::JT_Buffer; break;
        default: matches = t == value.getType(); break;
    }
    (void)setStatus(DS_TypeMismatch, !matches);
}

void Dp::checkRequestedValueType(const RestRequest& request) {
    const std::string valueType = util::RestUtils::getValueType(request);
    // A set, so several requests for the same type leave one entry.
    if (!valueType.empty()) _requestedValueTypes.insert(valueType);
}

void Dp::checkDefaultValue() {
    if (_cfg == nullptr || !_cfg->getDat().getValue().isNull()) return;
    const json::Value& def = _cfg->getCfg().getDefault();
    if (!def.isNull()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Dp::checkDefaultValue, Dp Index: %d, value: %s\n", static_cast<int>(getHandle()),
                          toLogText(def).c_str());
        // Written directly and not through datChangeable, so filling in a default does not mark
        // the device as changed.
        _cfg->getDat().setValue(def);
        return;
    }
    if (!isCp()) return;
    Driver* driver = getDriver();
    BusInterface* bus = driver != nullptr ? driver->getBusInterface() : nullptr;
    const int32_t length = _cfg->getCfg().getLength();
    // A negative length must not reach the cast: -1 would become 4294967295 bytes. Zero or less
    // gives an empty buffer, which is still offered for decoding.
    base::Buffer zeros(length > 0 ? static_cast<unsigned int>(length) : 0u);
    json::Value decoded;
    // A failed decoding may leave a partial result, so it is cleared before the swap below.
    if (bus == nullptr || !bus->rawToJson(decoded, zeros, _cfg->getCfg().getValueType(), *this, nullptr))
        decoded.clear();
    _cfg->getDat().getValue().swap(decoded);
}

bool Dp::fillDatWithDefaultStructure() {
    if (_cfg == nullptr || !_cfg->getDat().getValue().isNull()) return false;
    const int32_t length = _cfg->getCfg().getLength();
    Driver* driver = getDriver();
    BusInterface* bus = driver != nullptr ? driver->getBusInterface() : nullptr;
    // Stricter than checkDefaultValue: a positive length is required, but the datapoint need not
    // be a configuration property.
    if (length <= 0 || bus == nullptr) return false;
    base::Buffer zeros(static_cast<unsigned int>(length));
    json::Value decoded;
    if (!bus->rawToJson(decoded, zeros, _cfg->getCfg().getValueType(), *this, nullptr)) return false;
    // The stored value is null at this point, so a decoding that yields null as well is reported
    // as no change.
    if (decoded == _cfg->getDat().getValue()) return false;
    _cfg->getDat().getValue().swap(decoded);
    return true;
}

void Dp::formatValue() {
    if (_cfg == nullptr || _cfg->getDat().getValue().isNull()) return;
    // A value that is already a buffer returns here, which makes repeated calls harmless and
    // avoids marking the device as changed.
    if (_cfg->getCfg().getValueType() != typeRawHex || _cfg->getDat().getValue().isBuffer()) return;
    datChangeable()->getValue().convertToBuffer();
    // The origin takes the converted form too, so the change of representation does not show up as
    // a difference to be sent.
    if (Device* device = getDevice()) device->applyDatChangesToOrigin(*this);
}

bool Dp::convertValue(Dat& d, const std::string& valueType) const {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Dp::convertValue] valueType=%s : %s\n", valueType.c_str(), toLogText(d.getValue()).c_str());
    Driver* driver = getDriver();
    if (driver == nullptr || _cfg == nullptr) return false;
    // The type is stored before any conversion, so after a false return d has the new type next to
    // its unconverted value.
    d.setValueType(valueType);
    const DriverDpCfgBase& c = _cfg->getCfg();
    // Null has nothing to convert, and a value of the configured type is already in the right
    // form.
    if (d.getValue().isNull() || valueType == c.getValueType()) return true;
    BusInterface* bus = driver->getBusInterface();
    base::Buffer bytes;
    // A buffer already holds bus bytes and skips the encoding. Other values must first be encoded
    // as the configured type, which needs the bus strategy and the formatting flag.
    if (d.getValue().isBuffer()) {
        if (valueType == typeRawHex) return true;
        if (!formatting(driver)) return false;
        bytes = d.getValue().asBuffer();
    } else {
        if (!formatting(driver) || bus == nullptr) return false;
        // The inverse scaling works in place, so it runs on a copy and d keeps its value if
        // encoding fails. With a scaling by 2, for example, a stored 42 is encoded as 21.
        json::Value raw = d.getValue();
        DpImpl::applyInverseFunction(raw, c);
        if (!bus->jsonToRaw(bytes, raw, c.getValueType(), *this)) return false;
    }
    if (valueType == typeRawHex) {
        d.getValue() = json::Value(bytes);
        return true;
    }
    json::Value decoded;
    // The bus strategy is checked again because the buffer branch gets here without having tested
    // it.
    if (bus == nullptr || !bus->rawToJson(decoded, bytes, valueType, *this, nullptr)) return false;
    // The bytes read in another type take the datapoint's scaling, as a received value does.
    DpImpl::applyFunction(decoded, c);
    d.getValue().swap(decoded);
    return true;
}

// ---- configuration outward ---------------------------------------------------------------

void Dp::sendCfgAsRestResponse(bool persist) {
    Driver* driver = getDriver();
    Device* device = getDevice();
    if (driver != nullptr && driver->isInterfaceMode(Driver::DIM_Oribel) && driver->isDriverInitialized()) {
        // Answers to a GET and changes of the configuration both travel as this PUT; only the
        // persist flag differs. The request passes to the router with the send and must not be
        // used afterwards.
        auto* request = new RestRequest();
        request->setPersistDB(persist);
        request->setMethod(RestRequest::PUT);
        request->setUri(calculateUri("/cfg"));
        request->setHttpStatus(200);
        auto* body = new json::Value();
        if (_cfg != nullptr) _cfg->getCfg().toJson(*body);
        request->setBody(body);
        (void)DocumentImpl::sendOutward(driver, request, "Dp::sendCfgAsRestResponse");
        // The driver was found through the device, so device is non-null here. The origin is
        // updated whatever the send returned, as if the request had gone out.
        device->applyDpChangesToOrigin(*this);
    }
    // Cleared in every interface mode, even when nothing was sent, so an old GET does not trigger
    // a send at the next update.
    setGetRequested(false);
}

}  // namespace tesk::driver
