/*
 * Converts the settings of a serial line between six optional fields and a JSON object. The
 * aliases below pair each kind of field with a text or number codec, and writing and reading go
 * through the fields in the same order with the same codecs, so what one puts out the other takes
 * in. The static conversion functions give the enum codecs their texts in both directions.
 */
#include "tesk/schema/fragment/portControl/Serial.h"

#include "tesk/base/EmptyString.h"
#include "tesk/schema/AnyKind.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/MemberCodec.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment::portControl {

using K = SchemaKeys;

namespace {

using ModeText = AnyKind<EnumText<Serial::E_Mode, &Serial::toMode, &Serial::toString>>;
using ParityText = AnyKind<EnumText<Serial::E_Parity, &Serial::toParity, &Serial::toString>>;
using FlowText = AnyKind<EnumText<Serial::E_Flow, &Serial::toFlow, &Serial::toString>>;
using Unsigned = AnyKind<MemberCodec<uint32_t>>;

}  // namespace

Serial::Serial() : Schema(K::str_typePortControlSerial) {}

base::JsonSchema& Serial::assign(const base::JsonSchema& other) {
    // A schema of another kind casts to null and leaves this object as it was, with no error, so a
    // caller holding base references cannot tell from the result whether anything was copied.
    const Serial* o = dynamic_cast<const Serial*>(&other);
    if (o == nullptr || o == this) return *this;
    _mode.copyFrom(o->_mode);
    _baudrate.copyFrom(o->_baudrate);
    _length.copyFrom(o->_length);
    _parity.copyFrom(o->_parity);
    _stop.copyFrom(o->_stop);
    _flow.copyFrom(o->_flow);
    return *this;
}

bool Serial::equals(const base::JsonSchema& other) const {
    if (&other == this) return true;
    const Serial* o = dynamic_cast<const Serial*>(&other);
    return o != nullptr && _mode == o->_mode && _baudrate == o->_baudrate && _length == o->_length &&
           _parity == o->_parity && _stop == o->_stop && _flow == o->_flow;
}

// A misspelt text is not reported: "Binary" with a capital letter gives MODE_Ascii, just as
// "ascii" does.
Serial::E_Mode Serial::toMode(const std::string& text) { return text == K::str_binary ? MODE_Binary : MODE_Ascii; }

Serial::E_Parity Serial::toParity(const std::string& text) {
    if (text == K::str_odd) return PARITY_Odd;
    if (text == K::str_even) return PARITY_Even;
    return PARITY_None;
}

Serial::E_Flow Serial::toFlow(const std::string& text) {
    if (text == K::str_rtscts) return FLOW_RtsCts;
    if (text == K::str_xonxoff) return FLOW_XonXoff;
    return FLOW_None;
}

const std::string& Serial::toString(E_Mode mode) {
    switch (mode) {
    case MODE_Ascii: return K::str_ascii;
    case MODE_Binary: return K::str_binary;
    }
    // Reached for a number cast to E_Mode from outside the enumerators, such as 5. The function
    // returns a reference, so it needs a string that outlives the call.
    return base::emptyString;
}

const std::string& Serial::toString(E_Parity parity) {
    switch (parity) {
    case PARITY_None: return K::str_none;
    case PARITY_Odd: return K::str_odd;
    case PARITY_Even: return K::str_even;
    }
    return base::emptyString;
}

const std::string& Serial::toString(E_Flow flow) {
    switch (flow) {
    case FLOW_None: return K::str_none;
    case FLOW_RtsCts: return K::str_rtscts;
    case FLOW_XonXoff: return K::str_xonxoff;
    }
    return base::emptyString;
}

void Serial::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write<ModeText>(K::str_mode, _mode);
    w.write<Unsigned>(K::str_baudrate, _baudrate);
    w.write<Unsigned>(K::str_length, _length);
    w.write<ParityText>(K::str_parity, _parity);
    w.write<Unsigned>(K::str_stop, _stop);
    w.write<FlowText>(K::str_flow, _flow);
}

bool Serial::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The chain stops at the first member that fails. The fields before it then already hold the
    // new values and those after it still hold the old ones.
    return r.keeping<ModeText>(K::str_mode, _mode) && r.keeping<Unsigned>(K::str_baudrate, _baudrate) &&
           r.keeping<Unsigned>(K::str_length, _length) && r.keeping<ParityText>(K::str_parity, _parity) &&
           r.keeping<Unsigned>(K::str_stop, _stop) && r.keeping<FlowText>(K::str_flow, _flow);
}

}  // namespace tesk::schema::fragment::portControl
