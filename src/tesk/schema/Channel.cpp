/*
 * Copies, compares, writes and reads a channel's meta block. The four private member functions
 * cover the same sixteen fields, so a new field has to be added to each of them. The mode crosses
 * into JSON as text through ModeText, which pairs toMode with toString over one table. The port
 * control is the one field whose class depends on the JSON being read.
 */
#include "tesk/schema/Channel.h"

#include "tesk/base/EmptyString.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema {

using K = SchemaKeys;

namespace {

// The index is the mode value minus 1: MODE_StaticProxyChain is 3 and takes entry 2. Both
// conversions use fixed indexes, so reordering the texts changes what is read and written.
const std::string modeTexts[] = {"repeatingDisabled", "optimizedProxyChain", "staticProxyChain"};

using ModeText = EnumText<Channel::Meta::E_Mode, &Channel::Meta::toMode, &Channel::Meta::toString>;

}  // namespace

Channel::Meta::E_Mode Channel::Meta::toMode(const std::string& text) {
    if (text == modeTexts[1]) return MODE_OptimizedProxyChain;
    if (text == modeTexts[2]) return MODE_StaticProxyChain;
    // The first text is never compared; it ends here like an unknown one. Matching is exact, so
    // "StaticProxyChain" with a capital S gives this mode too.
    return MODE_RepeatingDisabled;
}

const std::string& Channel::Meta::toString(E_Mode mode) {
    switch (mode) {
    case MODE_RepeatingDisabled: return modeTexts[0];
    case MODE_OptimizedProxyChain: return modeTexts[1];
    case MODE_StaticProxyChain: return modeTexts[2];
    }
    // Reached only by a value cast from outside the enum, such as 0. The result is a reference, so
    // it needs a string that outlives the call.
    return base::emptyString;
}

void Channel::Meta::setPortControl(const fragment::PortControl& portControl) {
    // The copy is made before reset deletes the present fragment, so this block's own fragment can
    // be passed in.
    _portControl.reset(Owned<fragment::PortControl>::copyOf(&portControl));
}

void Channel::Meta::assignMembers(const Meta& other) {
    _handle = other._handle;
    // A clone, not an assign into the present fragment: a serial line's assign leaves its
    // type text as it was.
    _portControl.reset(Owned<fragment::PortControl>::copyOf(other._portControl.get()));
    _retryCount.copyFrom(other._retryCount);
    _minOfflineTime.copyFrom(other._minOfflineTime);
    _offlineDelay.copyFrom(other._offlineDelay);
    _aggregationTime.copyFrom(other._aggregationTime);
    _timeout.copyFrom(other._timeout);
    _maxAge.copyFrom(other._maxAge);
    _hardwareType.copyFrom(other._hardwareType);
    _maxMembers.copyFrom(other._maxMembers);
    _prioritySlots.copyFrom(other._prioritySlots);
    _roundTrip.copyFrom(other._roundTrip);
    _numberOfSlots.copyFrom(other._numberOfSlots);
    _slotWidth.copyFrom(other._slotWidth);
    _mode = other._mode;
    _randomTime.copyFrom(other._randomTime);
}

bool Channel::Meta::equalsMembers(const Meta& other) const {
    return _handle == other._handle && _portControl == other._portControl && _retryCount == other._retryCount &&
           _minOfflineTime == other._minOfflineTime && _offlineDelay == other._offlineDelay &&
           _aggregationTime == other._aggregationTime && _timeout == other._timeout && _maxAge == other._maxAge &&
           _hardwareType == other._hardwareType && _maxMembers == other._maxMembers &&
           _prioritySlots == other._prioritySlots && _roundTrip == other._roundTrip &&
           _numberOfSlots == other._numberOfSlots && _slotWidth == other._slotWidth && _mode == other._mode &&
           _randomTime == other._randomTime;
}

void Channel::Meta::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    // Handle and mode have no absent state, so even a default block hands -1 and
    // MODE_RepeatingDisabled to the writer.
    w.write(K::str_handle, _handle);
    w.write(K::str_portControl, _portControl);
    w.write(K::str_retryCount, _retryCount);
    w.write(K::str_minOfflineTime, _minOfflineTime);
    w.write(K::str_offlineDelay, _offlineDelay);
    w.write(K::str_aggregationTime, _aggregationTime);
    w.write(K::str_timeout, _timeout);
    w.write(K::str_maxAge, _maxAge);
    w.write(K::str_hardwareType, _hardwareType);
    w.write(K::str_maxMembers, _maxMembers);
    w.write(K::str_prioritySlots, _prioritySlots);
    w.write(K::str_roundTrip, _roundTrip);
    w.write(K::str_numberOfSlots, _numberOfSlots);
    w.write(K::str_slotWidth, _slotWidth);
    w.write<ModeText>(K::str_mode, _mode);
    w.write(K::str_randomTime, _randomTime);
}

bool Channel::Meta::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The "type" of the object chooses the fragment's class; a type the factory does not
    // know leaves no port control, and the read goes on.
    const auto portControl = [&](const json::Value& v) {
        // Any kind but an object drops the fragment and still returns true, so a number here does
        // not stop the read.
        if (!v.isObject()) {
            _portControl.clear();
            return true;
        }
        const json::Value* type = v.findProperty(K::str_type);
        // The old fragment goes before the new one is read, so none of its settings carry over. If
        // fromJson then fails, the new fragment stays in the block.
        _portControl.reset(fragment::PortControl::create(type != nullptr && type->isString() ? type->asString()
                                                                                             : base::emptyString));
        return !_portControl.has() || _portControl.get()->fromJson(v, r.stack());
    };
    // The chain ends at the first false: when the port control rejects its object, the handle is
    // already new, while the retry count and all later members keep their earlier values.
    return r.resetting(K::str_handle, _handle, -1) && r.custom(K::str_portControl, portControl) &&
           r.resetting(K::str_retryCount, _retryCount) && r.resetting(K::str_minOfflineTime, _minOfflineTime) &&
           r.resetting(K::str_offlineDelay, _offlineDelay) && r.resetting(K::str_aggregationTime, _aggregationTime) &&
           r.resetting(K::str_timeout, _timeout) && r.resetting(K::str_maxAge, _maxAge) &&
           r.resetting(K::str_hardwareType, _hardwareType) && r.resetting(K::str_maxMembers, _maxMembers) &&
           r.resetting(K::str_prioritySlots, _prioritySlots) && r.resetting(K::str_roundTrip, _roundTrip) &&
           r.resetting(K::str_numberOfSlots, _numberOfSlots) && r.resetting(K::str_slotWidth, _slotWidth) &&
           r.resetting<ModeText>(K::str_mode, _mode, MODE_RepeatingDisabled) &&
           r.resetting(K::str_randomTime, _randomTime);
}

}  // namespace tesk::schema
