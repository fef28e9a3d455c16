/*
 * Adds the members a bus driver needs to the general datapoint configuration: direction, handle,
 * length, address, scaling, polling and event behaviour. Enum values travel as texts through the
 * EnumText aliases, which tie each enum to its pair of toX and toString functions. Factor, offset,
 * pollRate and event keep their value here but their presence in the flag word of Cfg, so value
 * and flag have to change together through the set and clear methods. Reading can fail on length
 * or address only.
 */
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"

#include "tesk/base/EmptyString.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment::dp {

using K = SchemaKeys;
using D = DriverDpCfgBase;

const std::string DriverDpCfgBase::str_dpType("/~/type/dpCfg");
const std::string DriverDpCfgBase::str_cpType("/~/type/cpCfg");

namespace {

using DirectionText = EnumText<D::E_Direction, &D::toDirection, &D::toString>;
using EventText = EnumText<D::E_Event, &D::toEvent, &D::toString>;
using DynamicTypeText = EnumText<D::DynamicType, &D::toDynamicType, &D::toString>;

// The index counts from 0 and is not checked, so callers must keep it within the table; this holds
// for the two tables below as well. A text's index is its enum value minus 1, hence the order of
// the rows must follow the enum.
const std::string& directionText(int32_t i) {
    static const std::string texts[] = {"in", "out", "in-out"};
    return texts[i];
}

const std::string& eventText(int32_t i) {
    static const std::string texts[] = {"PowerUp", "ChangesOnly", "Always"};
    return texts[i];
}

const std::string& dynamicTypeText(int32_t i) {
    static const std::string texts[] = {"static", "dynamic", "changeable", "virtual"};
    return texts[i];
}

// Accepts whole and fractional numbers alike, so a factor may be given as 2 or as 2.5.
bool isNumber(const json::Value& v) { return v.isInteger() || v.isNumber(); }

}  // namespace

// Sets the type text at once, so that a new configuration carries one before anything is read into
// it.
DriverDpCfgBase::DriverDpCfgBase(bool isCp) { setType(isCp ? str_cpType : str_dpType); }

DriverDpCfgBase::~DriverDpCfgBase() = default;

// There is no test for "in-out": it shares the final return with every unknown text.
D::E_Direction DriverDpCfgBase::toDirection(const std::string& text) {
    if (text == directionText(0)) return DIRECTION_In;
    if (text == directionText(1)) return DIRECTION_Out;
    return DIRECTION_InOut;
}

// As with the direction, the last value doubles as the answer for unknown texts, so a misspelt
// event turns into EVENT_Always.
D::E_Event DriverDpCfgBase::toEvent(const std::string& text) {
    if (text == eventText(0)) return EVENT_PowerUp;
    if (text == eventText(1)) return EVENT_ChangesOnly;
    return EVENT_Always;
}

// Index plus 1 gives the enum value: "changeable" is found at index 2 and returns 3, which
// toString maps back to index 2. Here an unknown text falls back to the first value, not the last.
D::DynamicType DriverDpCfgBase::toDynamicType(const std::string& text) {
    for (int32_t i = 0; i < 4; ++i)
        if (text == dynamicTypeText(i)) return static_cast<DynamicType>(i + 1);
    return DYNAMIC_Static;
}

// The range test protects the table access: a value of 0 would otherwise ask for index -1.
const std::string& DriverDpCfgBase::toString(E_Direction direction) {
    return direction >= DIRECTION_In && direction <= DIRECTION_InOut ? directionText(direction - 1)
                                                                      : base::emptyString;
}

const std::string& DriverDpCfgBase::toString(E_Event event) {
    return event >= EVENT_PowerUp && event <= EVENT_Always ? eventText(event - 1) : base::emptyString;
}

const std::string& DriverDpCfgBase::toString(DynamicType dynamicType) {
    return dynamicType >= DYNAMIC_Static && dynamicType <= DYNAMIC_Virtual ? dynamicTypeText(dynamicType - 1)
                                                                          : base::emptyString;
}

// No presence flags are copied here, because Cfg holds and copies the whole flag word.
void DriverDpCfgBase::assignMembers(const DriverDpCfgBase& other) {
    _direction = other._direction;
    _handle = other._handle;
    _length = other._length;
    _address = other._address;
    _factor = other._factor;
    _offset = other._offset;
    _pollRate = other._pollRate;
    _event = other._event;
    _dynamicType = other._dynamicType;
}

// Compares stored values only; whether a factor is present or absent shows up in the flag word
// that Cfg compares.
bool DriverDpCfgBase::equalsMembers(const DriverDpCfgBase& other) const {
    return _direction == other._direction && _handle == other._handle && _length == other._length &&
           _address.equals(other._address) && _factor == other._factor && _offset == other._offset &&
           _pollRate == other._pollRate && _event == other._event && _dynamicType == other._dynamicType;
}

void DriverDpCfgBase::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write<DirectionText>(K::str_direction, _direction);
    w.write(K::str_handle, _handle);
    w.write(K::str_length, _length);
    w.write(K::str_address, _address);
    // An absent member writes no key at all, which keeps it apart from a factor or offset of 0.
    if (hasFactor()) target[K::str_factor] = _factor;
    if (hasOffset()) target[K::str_offset] = _offset;
    if (hasPollRate()) writeFloat(target, K::str_pollRate, _pollRate);
    if (hasEvent()) w.write<EventText>(K::str_event, _event);
    writeFlagged(target, K::str_readOnly, F_ReadOnlyValue, F_ReadOnlyPresent);
    writeFlagged(target, K::str_useAuthentication, F_UseAuthenticationValue, F_UseAuthenticationPresent);
    w.write<DynamicTypeText>(K::str_dynamicType, _dynamicType);
    writeFlagged(target, K::str_isPolled, F_IsPolledValue, F_IsPolledPresent);
}

bool DriverDpCfgBase::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // Two fallbacks meet here: a text that toDirection does not know becomes DIRECTION_InOut,
    // while DIRECTION_In is the value handed over for the reset.
    r.resetting<DirectionText>(K::str_direction, _direction, DIRECTION_In);
    r.resetting(K::str_handle, _handle, -1);
    const bool lengthOk = r.custom(K::str_length, [&](const json::Value& member) {
        // A length that is no integer, such as a text, counts as 0 and is no error; only an
        // integer outside the range fails the read.
        if (!member.isInteger()) {
            _length = 0;
            return true;
        }
        _length = member.asInt32();
        // The range is checked on the number as given, so that a large one cannot wrap into
        // the range through the 32-bit reading.
        const int64_t given = member.asInt64();
        // 65535 passes, while 65536 and -1 fail. 4294967300 fails too, although its low 32 bits
        // are just 4.
        if (given < 0 || given > 65535) {
            stack.setError("out of range (0..65535)");
            return false;
        }
        return true;
    });
    if (!lengthOk) return false;
    if (!r.custom(K::str_address, [&](const json::Value& member) { return _address.fromJson(member, stack); }))
        return false;

    // From here on nothing can fail: a member of the wrong kind is cleared or reset, so no value
    // from an earlier read stays behind.
    const json::Value& factor = r.member(K::str_factor);
    if (isNumber(factor))
        setFactor(factor.asDouble());
    else
        clearFactor();
    const json::Value& offset = r.member(K::str_offset);
    if (isNumber(offset))
        setOffset(offset.asDouble());
    else
        clearOffset();
    const json::Value& pollRate = r.member(K::str_pollRate);
    if (isNumber(pollRate))
        setPollRate(pollRate.asFloat());
    else
        clearPollRate();
    const json::Value& event = r.member(K::str_event);
    // Any string makes the event present, even an unknown one, which is then written back as
    // "Always".
    if (event.isString())
        setEvent(toEvent(event.asString()));
    else
        clearEvent();

    readFlagged(r.member(K::str_readOnly), F_ReadOnlyValue, F_ReadOnlyPresent);
    readFlagged(r.member(K::str_useAuthentication), F_UseAuthenticationValue, F_UseAuthenticationPresent);
    r.resetting<DynamicTypeText>(K::str_dynamicType, _dynamicType, DYNAMIC_Static);
    readFlagged(r.member(K::str_isPolled), F_IsPolledValue, F_IsPolledPresent);
    return true;
}

}  // namespace tesk::schema::fragment::dp
