/*
 * Turns raw bytes into a JSON value by following the member tree of a variable type. The tree walk
 * calls back for each member and at each structure end, and a stack of JSON values kept in step
 * with the walk's depth tells where the next result goes. Simple structures skip the walk and go
 * straight to the leaf conversion. Leaves read their bytes through a cursor at the context's byte
 * position, and some leave an encoding or an array size in the context for later members.
 * Out-of-range numbers are still written, but are also collected as exceptions under their path.
 */
#include "varkind/JsonConverter.h"

#include <cmath>

#include "tesk/base/CharEncoder.h"
#include "tesk/base/Logger.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/Redact.h"
#include "varkind/EnumType.h"
#include "varkind/Format.h"
#include "varkind/MemAggregate.h"
#include "varkind/MemBitfield.h"
#include "varkind/MemEnum.h"
#include "varkind/MemFloat.h"
#include "varkind/MemScalar.h"
#include "varkind/MemberValue.h"
#include "varkind/TypeManager.h"
#include "varkind/VarType.h"
#include "varkind/format/FormatParser.h"

namespace tesk::varkind {

using tesk::base::Buffer;
using tesk::base::Logger;
using tesk::json::JT_Array;
using tesk::json::JT_Object;

namespace {

// Builds the path used to query formats: the names a and b with element 2 give a.b[2]. The root
// entry has neither name nor index and adds nothing.
void dottedPath(const std::vector<JsonConverter::StackItem>& stack, std::string& out) {
    out.clear();
    for (const auto& item : stack) {
        if (item.index >= 0) {
            out += "[" + std::to_string(item.index) + "]";
        } else if (item.name) {
            if (!out.empty()) out += '.';
            out += *item.name;
        }
    }
}

// A structure (no array, no union) of named single numbers that are no text.
bool isFlatStructure(const VarType& type) {
    const Member* root = type.root;
    if (!root || root->kind != Member::K_Aggregate || root->isArray()) return false;
    const auto& aggregate = static_cast<const MemAggregate&>(*root);
    if (aggregate.isUnion() || aggregate.children.empty()) return false;
    // Every child known to the name index by its own name (which a walk checks members against).
    if (aggregate.lookupKeys.size() != aggregate.children.size()) return false;
    for (size_t i = 0; i < aggregate.children.size(); ++i) {
        const Member* child = aggregate.children[i];
        // A character-set member is refused because reading it can change the encoding for the
        // members after it, which a flat structure must not depend on.
        if (!child || child->isArray() || child->progName.empty() || child->isCharSet) return false;
        if (!aggregate.lookupKeys[i] || *aggregate.lookupKeys[i] != child->progName) return false;
        if (child->kind == Member::K_Scalar) {
            const int32_t code = static_cast<const MemScalar*>(child)->ncType;
            // These are the codes that the leaf conversion has a numeric case for; any other code
            // leaves the structure to the walk.
            if (code < 1 || code > 8) return false;
        } else if (child->kind == Member::K_Float) {
            const int32_t code = static_cast<const MemFloat*>(child)->ncType;
            if (code != 9 && code != 10) return false;
        } else {
            return false;
        }
    }
    return true;
}

// An existing array is emptied in place instead of being built anew.
void toEmptyArray(json::Value& value) {
    if (!value.isArray())
        value.switchType(JT_Array);
    else if (value.getSize() != 0)
        value.resize(0);
}

// The encoding a value of the character-encoding enumeration stands for.
int32_t encodingOfEnum(int32_t value) {
    switch (value) {
    case 0: return base::CE_Utf8;
    case 1:
    case 3:
    case 4: return base::CE_Utf16;
    case 2: return base::CE_GB18030;
    // The result -1 is the same as no encoding set, so later members are converted as numbers
    // again unless a format says otherwise.
    default: return -1;
    }
}

}  // namespace

namespace detail {
int32_t encodingOfEnumValue(int32_t value) { return encodingOfEnum(value); }
// Bytes of a single number member (a scalar or a float).
uint32_t leafBytes(const Member& member) {
    return NcTyped::ncTypeSize(member.kind == Member::K_Scalar ? static_cast<const MemScalar&>(member).ncType
                                                               : static_cast<const MemFloat&>(member).ncType);
}
}  // namespace detail
using detail::leafBytes;

bool JsonConverter::isTextMember(const std::string& path, bool arrayHead) const {
    const Format* format = _varType ? _varType->format : nullptr;
    if (!format) return false;
    // An array at the root has an empty path and is not taken as text here.
    if (arrayHead) return !path.empty() && format::usesStringConversion(format, path);
    return format::isCharFormat(format, path);
}

bool JsonConverter::withinSizeLimit(Member::Context& context, uint32_t& bytes, bool& flat) const {
    flat = false;
    // The manager remembers the last type measured, so a run of conversions of one type measures
    // it once. The flat path is still refused for a type with a format, which the leaves must
    // consult, and while tracing.
    if (_manager && _manager->_sizedType == _varType) {
        bytes = _manager->_sizedBytes;
        flat = _manager->_sizedFlat && !_varType->format && !Logger::isEnabled(Logger::TRACE);
        return true;
    }
    const uint32_t bits = _varType->root->getBitCount(context);
    context.visits = 0;
    // The flag is read and then cleared so that it does not leak into the walk. When the measuring
    // has set it, the result is not remembered and the next conversion measures again.
    const bool noted = context.countNoted;
    context.countNoted = false;
    if (bits <= Member::kMaxValueBytes * 8u) {
        // Rounds up to whole bytes: 9 bits give (9 + 7) / 8 = 2.
        bytes = (bits + 7) / 8;
        if (_manager && !noted) {
            _manager->_sizedType = _varType;
            _manager->_sizedBytes = bytes;
            // The flag is stored for later calls, while flat stays false for this one, so the
            // first conversion of a type takes the walk.
            _manager->_sizedFlat = isFlatStructure(*_varType);
        }
        return true;
    }
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("[varkind] type %s is too large to convert\n", _varType->typeId.getId().c_str());
    return false;
}

void JsonConverter::stackPath(const std::vector<StackItem>& stack, std::string& out) {
    out.clear();
    for (const auto& item : stack) {
        if (item.index >= 0) {
            out += "[" + std::to_string(item.index) + "]";
        } else if (item.name) {
            if (!out.empty()) out += '/';
            out += *item.name;
        }
    }
}

void JsonConverter::addException(const char* kind) {
    std::string path;
    stackPath(_stack, path);
    if (Logger::isEnabled(Logger::INFO)) Logger::info("addException: path: '%s', type: '%s'\n", path.c_str(), kind);
    // An empty path means the value is the root itself, so the kind alone replaces the whole
    // array.
    if (path.empty()) {
        _exceptions = json::Value(kind);
        return;
    }
    json::Value entry(JT_Object);
    entry["field"] = json::Value(path);
    entry["type"] = json::Value(kind);
    // The exceptions may hold a bare kind from a root value; appending needs an array.
    if (!_exceptions.isArray()) _exceptions.switchType(JT_Array);
    _exceptions.append(std::move(entry));
}

bool JsonConverter::convertToJson(const Buffer& raw, json::Value& value, json::Value* exceptions) {
    toEmptyArray(_exceptions);
    value.clear();
    // A return here or at the size check leaves the caller's exceptions untouched, while value has
    // already been cleared.
    if (!_varType || !_varType->root) return false;
    Member::Context& context = _context;
    context.reset(_manager, _endianess, _allowSeveralUnionMembers);
    context.varType = _varType;
    uint32_t bytes;
    bool flat;
    if (!withinSizeLimit(context, bytes, flat)) return false;
    _stack.clear();
    // The root entry points at the caller's value and must be there before the first callback,
    // which fails on an empty stack.
    _stack.push_back(StackItem{nullptr, -1, &value});
    const bool ok =
        flat ? flatToJson(context, raw, value)
             : _varType->root->traverse(
                   context, [this, &raw](Member::Context& c, const Member& m) { return toJson(c, m, raw); },
                   [this, &raw](Member::Context& c, const Member& m) { return toJsonStructEnd(c, m, raw); });
    // Exceptions are handed over even when the conversion failed part-way, so the caller must look
    // at the result as well.
    if (exceptions) {
        // Mostly there are none: the caller's value becomes the empty array without a copy.
        if (_exceptions.isArray() && _exceptions.getSize() == 0)
            toEmptyArray(*exceptions);
        else
            *exceptions = _exceptions;
    }
    // The entries point into the caller's value, so they must not outlive this call.
    _stack.clear();
    return ok;
}

bool JsonConverter::flatToJson(Member::Context& context, const Buffer& raw, json::Value& value) {
    value.switchType(JT_Object);
    // Direct children of the root are at depth 1 in the walk, and the leaves should see the same
    // state here.
    context.depth = 1;
    for (const Member* child : static_cast<const MemAggregate*>(_varType->root)->children) {
        json::Value& member = value[child->progName];
        // The leaf needs its own entry on the stack, because the path of an exception is built
        // from it.
        _stack.push_back(StackItem{&child->progName, -1, &member});
        const bool ok = toJsonLeaf(context, *child, member, raw);
        _stack.pop_back();
        if (!ok) return false;
        // The leaf does not move the position itself. A 2-byte member at 0 followed by a 4-byte
        // one puts the third at 6.
        context.bytePos += leafBytes(*child);
    }
    context.depth = 0;
    context.arraySize = -1;
    return true;
}

bool JsonConverter::toJson(Member::Context& context, const Member& member, const Buffer& raw) {
    if (_stack.empty()) return false;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[JsonConverter::toJson] stack-size=%ld depth=%ld %s\n", static_cast<long>(_stack.size()),
                      static_cast<long>(context.depth), member.getKindName());
    // Drops the entries left by earlier siblings and their children. At depth 1 with the root, a
    // member and its child on the stack, the size 3 is cut to 1, so that the root is the parent
    // again.
    if (context.depth != 0 && _stack.size() > context.depth) {
        _stack.resize(context.depth);
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[JsonConverter::toJson] stack-size=%ld\n", static_cast<long>(_stack.size()));
    }
    json::Value* parent = context.depth != 0 ? _stack.back().value : nullptr;
    // A reference passes its name on to the member it leads to; the name is consumed at once so
    // that it cannot reach a later member.
    const std::string* name = context.pendingName ? context.pendingName : &member.progName;
    context.pendingName = nullptr;

    json::Value* value = nullptr;
    if (parent) {
        // The array head has already written the whole array as one string, either text or hex, so
        // the elements need no visit and the walk is told to stop here.
        if (member.isArray() && parent->isString()) {
            context.stop = true;
            return true;
        }
        if (member.isArray() && context.index >= 0) {
            // An element can only go into an array, and a named member below only into an object;
            // any other parent fails the conversion.
            if (!parent->isArray()) return false;
            value = &(*parent)[static_cast<uint32_t>(context.index)];
            _stack.push_back(StackItem{nullptr, context.index, value});
        } else if (!parent->isNull()) {
            if (!parent->isObject()) return false;
            value = &(*parent)[*name];
            _stack.push_back(StackItem{name, -1, value});
        } else {
            // The root of a referenced type writes into the value its reference made.
            value = parent;
            // No entry was pushed for this member, so the depth goes back by one to stay in step
            // with the stack. Without this, the members of the referenced type would look for
            // their parent one level too deep.
            --context.depth;
        }
    } else {
        value = _stack.back().value;
    }

    // An array comes first as a whole with a negative index, and then element by element. The head
    // decides which JSON form the elements will find.
    if (member.isArray() && context.index < 0) return toJsonArray(context, member, *value, raw);
    switch (member.kind) {
    case Member::K_Ref: context.pendingName = name; return true;
    case Member::K_Aggregate: value->switchType(JT_Object); return true;
    case Member::K_Float:
    case Member::K_Scalar:
    case Member::K_Bitfield:
    case Member::K_Enum: return toJsonLeaf(context, member, *value, raw);
    default: return false;
    }
}

bool JsonConverter::toJsonArray(Member::Context& context, const Member& member, json::Value& value, const Buffer& raw) {
    // Arrays of anything but scalars become JSON arrays, which the calls for the elements then
    // fill.
    if (member.kind != Member::K_Scalar) {
        value.switchType(JT_Array);
        return true;
    }
    std::string path;
    if (_varType->format) dottedPath(_stack, path);
    const bool text = isTextMember(path, true);
    MemberValue cursor(_manager, _endianess, nullptr, &member, static_cast<int32_t>(context.bytePos), -1);
    // Without a text format or an active encoding, a byte array becomes one hex string and other
    // scalars become a JSON array filled element by element.
    if (!text && context.charEncoding == -1) {
        if (member.isByteArray()) {
            const std::string hex = cursor.getRawHex(&raw, static_cast<int32_t>(context.elementCount));
            value.setValue(hex);
            // A counted array of no elements is a value too; only a failed read is empty.
            return !hex.empty() || context.elementCount == 0;
        }
        value.switchType(JT_Array);
        return true;
    }
    // A format can ask for text without naming an encoding; ISO 8859-1 is then used, while an
    // encoding set by an earlier member takes precedence.
    const int32_t encoding = context.charEncoding == -1 ? base::CE_Iso8859_1 : context.charEncoding;
    value.setValue(cursor.getString(&raw, encoding));
    return true;
}

template <typename T>
void JsonConverter::valueToJson(Member::Context& context, const Member& member, T raw, json::Value& value) {
    const auto& numeric = static_cast<const MemNumeric&>(member);
    if (member.kind == Member::K_Scalar) {
        const auto& m = static_cast<const MemScalar&>(member);
        const int64_t v = static_cast<int64_t>(raw);
        // Limits are compared with the raw number, before scaling. The invalid value is tested
        // first, so with an invalid value of 255 and a maximum of 200, a raw 255 is reported as
        // invalid and not as above-max.
        if (m.invalidValue.present && v == m.invalidValue.value)
            addException("invalid");
        else if (m.maxValue.present && v > m.maxValue.value)
            addException("above-max");
        else if (m.minValue.present && v < m.minValue.value)
            addException("below-min");
    } else if (member.kind == Member::K_Bitfield) {
        const auto& m = static_cast<const MemBitfield&>(member);
        const int16_t v = static_cast<int16_t>(raw);
        if (m.maxValue.present && v > m.maxValue.value)
            addException("above-max");
        else if (m.minValue.present && v < m.minValue.value)
            addException("below-min");
    } else if (member.kind == Member::K_Float) {
        const auto& m = static_cast<const MemFloat&>(member);
        const double v = static_cast<double>(raw);
        if (m.maxValue.present && v > m.maxValue.value)
            addException("above-max");
        else if (m.minValue.present && v < m.minValue.value)
            addException("below-min");
    }

    if (numeric.isIdentityScaling()) {
        if (member.kind == Member::K_Float) {
            // A float is stored as a float and not widened to double, so the JSON value keeps the
            // type that was read.
            if constexpr (std::is_same_v<T, float>)
                value.setValue(raw);
            else
                value.setValue(static_cast<double>(raw));
        } else {
            value.setValue(static_cast<int64_t>(raw));
        }
    } else {
        value.setValue(numeric.scale(static_cast<double>(raw)));
    }

    if (member.kind == Member::K_Scalar) {
        // An unscaled scalar's value is the integer of its raw number.
        if (_manager && _manager->getUseDynamicArrays() && numeric.isIdentityScaling()) {
            const int64_t n = static_cast<int64_t>(raw);
            // The count is clamped to the int32_t range: a raw 3000000000 becomes 2147483647, and
            // a negative number becomes -1, the same as no size.
            context.arraySize = n < 0 ? -1 : n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
        }
    } else {
        // Any other kind of number clears the size, so that a count from an earlier scalar does
        // not carry past it.
        context.arraySize = -1;
    }
}

bool JsonConverter::toJsonLeaf(Member::Context& context, const Member& member, json::Value& value, const Buffer& raw) {
    MemberValue cursor(_manager, _endianess, nullptr, &member, static_cast<int32_t>(context.bytePos), context.index);
    switch (member.kind) {
    case Member::K_Float: {
        // Code 10 is read as a double and the other float code as a float.
        if (static_cast<const MemFloat&>(member).ncType == 10)
            valueToJson(context, member, cursor.getDouble(&raw), value);
        else
            valueToJson(context, member, cursor.getFloat(&raw), value);
        return true;
    }
    case Member::K_Scalar: {
        const auto& scalar = static_cast<const MemScalar&>(member);
        std::string path;
        if (_varType->format) dottedPath(_stack, path);
        // An active encoding turns a scalar into text even without a format. This returns before
        // valueToJson, so text gets no range check or scaling and leaves the array size alone.
        if (context.charEncoding != -1 || (_varType->format && isTextMember(path, false))) {
            const int32_t encoding = context.charEncoding == -1 ? base::CE_Iso8859_1 : context.charEncoding;
            value.setValue(cursor.getString(&raw, encoding));
            return true;
        }
        switch (scalar.ncType) {
        case 1:
        case 3: valueToJson(context, member, cursor.getUint8(&raw), value); break;
        case 2:
        case 4: valueToJson(context, member, cursor.getInt8(&raw), value); break;
        case 5: valueToJson(context, member, cursor.getUint16(&raw), value); break;
        case 6: valueToJson(context, member, cursor.getInt16(&raw), value); break;
        case 7: valueToJson(context, member, cursor.getUint32(&raw), value); break;
        case 8: valueToJson(context, member, cursor.getInt32(&raw), value); break;
        default: return true;
        }
        // Set after the member itself was converted as a number, so the encoding applies to the
        // members that follow it.
        if ((scalar.ncType == 1 || scalar.ncType == 3) && scalar.isCharSet && raw.getSize() >= 1)
            context.charEncoding = base::CE_Utf16;
        return true;
    }
    case Member::K_Bitfield: {
        const auto& field = static_cast<const MemBitfield&>(member);
        const uint8_t bits = cursor.getBits(&raw);
        if (field.isSigned) {
            // Sign-extended from the field's own width, so that a negative value written
            // into the field reads back as itself.
            int32_t v = bits;
            // In a field of width 3, the bits 101 are 5; the top bit 4 is set, so 5 - 8 gives -3.
            // The bits 011 stay 3.
            if (field.width > 0 && field.width < 8 && (bits & (1u << (field.width - 1)))) v -= (1 << field.width);
            // At full width the cast does the sign extension: 200 becomes -56.
            if (field.width >= 8) v = static_cast<int8_t>(bits);
            valueToJson(context, member, static_cast<int8_t>(v), value);
        } else {
            valueToJson(context, member, bits, value);
        }
        return true;
    }
    case Member::K_Enum: {
        const auto& ref = static_cast<const MemEnum&>(member);
        const int8_t v = cursor.getInt8(&raw);
        const EnumType* type = ref.resolveEnum(_manager);
        const std::string& name = type ? type->getName(v) : std::string();
        // A value without a name, or an enumeration that cannot be resolved, is written as the
        // decimal number in a string, so the JSON value is a string in either case.
        value.setValue(name.empty() ? std::to_string(static_cast<int>(v)) : name);
        // An enumeration flagged as a character encoding decides how later scalars are read; an
        // unknown value resets this to -1.
        if (type && type->hasFlag(AbstractType::F_CharEncoding)) context.charEncoding = encodingOfEnum(v);
        return true;
    }
    default: return false;
    }
}

bool JsonConverter::toJsonStructEnd(Member::Context& context, const Member& member, const Buffer& raw) {
    // A count read inside the structure must not size an array that comes after it.
    context.arraySize = -1;
    if (_stack.empty()) return false;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[JsonConverter::toJsonStructEnd] stack-size=%ld depth=%ld\n", static_cast<long>(_stack.size()),
                      static_cast<long>(context.depth));
    if (member.kind != Member::K_Aggregate || !static_cast<const MemAggregate&>(member).isUnion()) return true;
    // Unless the manager asks for raw hex, a union keeps the JSON object that its members have
    // filled.
    if (!_manager || !_manager->isUnionRawToRawHex()) return true;
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[JsonConverter::toJsonStructEnd] UNION END\n");
    // An inner union is left alone, because the end of the outermost one replaces the whole value,
    // including everything nested in it.
    if (context.unionFrames.size() > 1) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[JsonConverter::toJsonStructEnd] UNION inside UNION - ignore\n");
        return true;
    }
    // Cuts the stack back to the union's own entry, removing those of its members. A union at
    // depth 1 keeps two entries, the root and itself.
    if (_stack.size() > static_cast<size_t>(context.depth) + 1) _stack.resize(static_cast<size_t>(context.depth) + 1);
    json::Value& value = *_stack.back().value;
    value.clear();
    // The empty string is the result that remains when the union does not fit into the buffer;
    // that case is logged but does not fail the conversion.
    value.setValue(std::string());
    const Member::UnionFrame& frame = context.unionFrames.back();
    // The sum is formed in 64 bits so that a large start cannot wrap around and pass the check.
    if (static_cast<uint64_t>(frame.start) + frame.maxSize > raw.getSize()) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[JsonConverter::toJsonStructEnd] invalid union size\n");
        return true;
    }
    std::string hex;
    util::BinaryUtils::bufferToString(hex, raw.getData() + frame.start, frame.maxSize);
    // The hex text shows the raw content, so the trace prints the mask instead while a secret
    // scope is active.
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[JsonConverter::toJsonStructEnd] union raw_hex: '%s'\n",
                      util::Redact::SecretScope::active() ? util::Redact::sMask.c_str() : hex.c_str());
    value.setValue(hex);
    return true;
}

int32_t JsonConverter::unionDiscrimToInt(TypeManager* manager, const Member* aggregate, const std::string& discriminator,
                                         const json::Value& value) {
    // Lies outside the signed 8-bit range of enumeration values, so it cannot be mistaken for a
    // named one.
    constexpr int32_t kAny = 131072;
    // A number selects the member directly and needs no look at the structure; a text must be
    // translated through the enumeration of the discriminator.
    if (value.isInteger()) return value.asInt32();
    if (!value.isString() || value.asString().empty()) return kAny;
    if (!aggregate || aggregate->kind != Member::K_Aggregate) return kAny;
    const auto* structure = static_cast<const MemAggregate*>(aggregate);
    if (structure->isUnion()) return kAny;
    const Member* child = structure->findChild(discriminator);
    if (!child) return kAny;
    const EnumType* type = child->kind == Member::K_Enum ? static_cast<const MemEnum*>(child)->resolveEnum(manager) : nullptr;
    // The name is checked first because getValue returns -1 for an unknown name, and -1 can also
    // be a real enumeration value.
    if (type) return type->hasName(value.asString()) ? type->getValue(value.asString()) : kAny;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[unionDiscrimToInt] cannot convert union discriminator to integer: member type '%s', json: %s\n",
                      aggregate->getKindName(), util::Redact::toString(value).c_str());
    return kAny;
}

}  // namespace tesk::varkind
