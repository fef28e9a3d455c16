/*
 * Turns a JSON value into the raw bytes of a type, guided by the type's tree of members.
 * convertToRaw either runs flatToRaw over the children of an object root or walks the tree with
 * toRaw called on members and toRawStructEnd at the end of aggregates. toRaw finds the JSON value
 * that belongs to a member, keeps it on _constStack and hands leaves to toRawLeaf, which writes at
 * context.bytePos; setRawValue does the scaling, range checks and limits. Order matters: an enum
 * can set context.charEncoding and a count sets context.arraySize for members that come later.
 */
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>
#include <type_traits>

#include "tesk/base/CharEncoder.h"
#include "tesk/base/Logger.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/Redact.h"
#include "tesk/util/StringUtils.h"
#include "varkind/BaseConverter.h"
#include "varkind/EnumType.h"
#include "varkind/JsonConverter.h"
#include "varkind/MemAggregate.h"
#include "varkind/MemBitfield.h"
#include "varkind/MemEnum.h"
#include "varkind/MemFloat.h"
#include "varkind/MemScalar.h"
#include "varkind/MemberValue.h"
#include "varkind/TypeManager.h"
#include "varkind/VarType.h"

namespace tesk::varkind {

using tesk::base::Buffer;
using tesk::base::Logger;
using JValue = tesk::json::Value;
using tesk::util::StringUtils;

namespace detail {
int32_t encodingOfEnumValue(int32_t value);
// The step by which flatToRaw advances context.bytePos after a child.
uint32_t leafBytes(const Member& member);
}
using detail::leafBytes;

namespace {

// The root item has neither name nor index and adds nothing. The items root, "a", index 2, "b"
// give "a[2].b": an index follows its array without a dot, and a dot goes only between parts.
void dottedPath(const std::vector<JsonConverter::ConstStackItem>& stack, std::string& out) {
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

// A missing property and an explicit JSON null count as the same thing, which is how toRaw tells
// the union members that were not given.
bool absent(const JValue* v) { return !v || v->isNull(); }

// a == b without a library call for the short names of members.
bool sameText(const std::string& a, const std::string& b) {
    const size_t n = a.size();
    // Equal sizes are settled first because both the memcmp and the loop read n characters from
    // each string.
    if (n != b.size()) return false;
    if (n > 32) return std::memcmp(a.data(), b.data(), n) == 0;
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Upper bound for the first reservation in convertToRaw; a larger value grows the buffer while it
// is written.
constexpr uint32_t kReservedBytes = 256;

// Whether every member of the object names a child of the aggregate; members in the order of
// the children are matched without a search.
bool allNamed(const MemAggregate& aggregate, const JValue::Object& members) {
    const auto& keys = aggregate.lookupKeys;
    size_t next = 0;
    for (const auto& entry : members) {
        // next moves only on a match. With children a, b, c and members a, c, b, the a matches in
        // place, c goes to the search, and b then matches at the place still waiting for it. A
        // null key, kept for a nameless child, stops the advance, so the remaining members are
        // searched for; the answer is the same.
        if (next < keys.size() && keys[next] && sameText(*keys[next], entry.first)) {
            ++next;
            continue;
        }
        if (!aggregate.findChild(entry.first)) return false;
    }
    return true;
}

// The bounds are doubles so that one comparison serves all raw types. For float and double the
// lower bound is the negated maximum, since numeric_limits::min() gives the smallest positive
// normal value for those types.
template <typename R>
constexpr double rawMin() {
    if constexpr (std::is_same_v<R, float>) return -static_cast<double>(FLT_MAX);
    if constexpr (std::is_same_v<R, double>) return -DBL_MAX;
    return static_cast<double>(std::numeric_limits<R>::min());
}
template <typename R>
constexpr double rawMax() {
    if constexpr (std::is_same_v<R, float>) return static_cast<double>(FLT_MAX);
    if constexpr (std::is_same_v<R, double>) return DBL_MAX;
    return static_cast<double>(std::numeric_limits<R>::max());
}

// d within [rawMin, rawMax], converted toward zero.
template <typename R>
R clampTo(double d) {
    // The bounds are tested before the cast because casting a double outside an integer type's
    // range is undefined. For uint8_t, 300.0 gives 255 and -1.7 gives 0; for int8_t, -3.9 gives
    // -3. NaN passes both tests, so setRawValue rejects it for JSON numbers before it calls this.
    if (d <= rawMin<R>()) return static_cast<R>(rawMin<R>());
    if (d >= rawMax<R>()) return static_cast<R>(rawMax<R>());
    if constexpr (std::is_integral_v<R>)
        return static_cast<R>(std::trunc(d));
    else
        return static_cast<R>(d);
}

// The limits of a member, in its own raw type T, applied to a raw value r.
template <typename T, typename R>
bool applyLimits(const TMemNumeric<T>& m, R& r, bool cutting) {
    // Kept from before any cut, so both limits are judged against the value that came in.
    const double v = static_cast<double>(r);
    // The invalid marker is exempt from the limits: with a maximum of 250 and an invalid value of
    // 255, a raw 255 is accepted while 254 fails or is cut to 250.
    if (m.invalidValue.present && v == static_cast<double>(m.invalidValue.value)) return true;
    if (m.maxValue.present && v > static_cast<double>(m.maxValue.value)) {
        if (!cutting) return false;
        // The limit has the member's own type T and may not fit R, hence the clamp rather than a
        // plain cast.
        r = clampTo<R>(static_cast<double>(m.maxValue.value));
    }
    if (m.minValue.present && v < static_cast<double>(m.minValue.value)) {
        if (!cutting) return false;
        r = clampTo<R>(static_cast<double>(m.minValue.value));
    }
    return true;
}

}  // namespace

// Returns false without a type or when withinSizeLimit refuses. The context and stack are set up
// anew here, which matters because a failed walk returns early and leaves its depth, aggregates
// and union frames as they were. A conversion that fails midway can leave out partly filled, so
// its content counts only when the result is true.
bool JsonConverter::convertToRaw(const JValue& value, Buffer& out) {
    out.clear();
    if (!_varType || !_varType->root) return false;
    Member::Context& context = _context;
    context.reset(_manager, _endianess, _allowSeveralUnionMembers);
    context.varType = _varType;
    uint32_t bytes;
    bool flat;
    if (!withinSizeLimit(context, bytes, flat)) return false;
    // Any other root takes the walk, for its notice.
    flat = flat && value.isObject();
    // Room for the whole value at once rather than growing member by member.
    out.setSize(bytes < kReservedBytes ? bytes : kReservedBytes);
    out.setSize(0);
    _constStack.clear();
    // The root sits at index 0, so a member at depth d finds its parent on top once the stack is
    // cut to d items.
    _constStack.push_back(ConstStackItem{nullptr, -1, &value});
    const bool ok =
        flat ? flatToRaw(context, value, out)
             : _varType->root->traverse(
                   context, [this, &out](Member::Context& c, const Member& m) { return toRaw(c, m, out); },
                   [this, &out](Member::Context& c, const Member& m) { return toRawStructEnd(c, m, out); });
    _constStack.clear();
    if (out.getSize() == 0) out.clear();
    return ok;
}

// Called by the walk before a member's children are visited. It cuts the stack back to the parent,
// looks up this member's JSON value and pushes it, applies the union rules, then writes a leaf or
// checks that the value has the shape the children will need. Returning false ends the conversion.
bool JsonConverter::toRaw(Member::Context& context, const Member& member, Buffer& out) {
    if (_constStack.empty()) return false;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[JsonConverter::toRaw] stack-size=%ld depth=%ld %s\n", static_cast<long>(_constStack.size()),
                      static_cast<long>(context.depth), member.getKindName());
    // Drops what earlier siblings and their children left behind. At depth 1 the stack is cut to
    // the root alone, the member's item makes it two, and the next sibling at depth 1 cuts it to
    // one again.
    if (context.depth != 0 && _constStack.size() > context.depth) {
        _constStack.resize(context.depth);
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[JsonConverter::toRaw] stack-size=%ld\n", static_cast<long>(_constStack.size()));
    }
    const size_t inUnion = context.unionFrames.size();
    const bool isElement = member.isArray() && context.index >= 0;
    // Elements of an array that lies in a union are taken like any other elements.
    const bool parentIsUnion = Member::isInUnion(context) && !isElement;
    // A name handed over by a reference takes precedence over the member's own and is used once:
    // clearing it keeps it from reaching the next member.
    const std::string* name = context.pendingName ? context.pendingName : &member.progName;
    context.pendingName = nullptr;

    const JValue* parent = context.depth != 0 ? _constStack.back().value : nullptr;
    // Inside a union a missing parent value is tolerated, because members that were not given are
    // skipped further down.
    if (context.depth != 0 && !parent && inUnion == 0) return false;
    const JValue* value = _constStack.back().value;
    if (context.depth != 0) {
        if (parent && member.isArray() && parent->isString()) {
            context.stop = true;
            return true;
        }
        if (isElement) {
            const JValue* element = nullptr;
            // An index past the end of the JSON array leaves element null; the item is pushed all
            // the same, so the stack depth stays in step with the walk.
            if (parent && parent->isArray() && static_cast<uint32_t>(context.index) < parent->getSize())
                element = &(*parent)[static_cast<uint32_t>(context.index)];
            _constStack.push_back(ConstStackItem{nullptr, context.index, element});
            value = element;
        } else if (parent && parent->isObject() && !name->empty()) {
            const JValue* property = findMember(_constStack.back(), *name);
            // A missing property becomes a JSON null rather than a null pointer, so it passes the
            // parent test above for its own children and is then judged by the code for its kind.
            value = property ? property : &JValue::nullValue;
            _constStack.push_back(ConstStackItem{name, -1, value});
        } else {
            value = parent;
            // The root of a referenced type (it has no name) reads the value its reference
            // found; its children then stand one level lower.
            if (name->empty()) --context.depth;
        }
    }

    if (inUnion != 0) {
        // In hex mode the whole union comes from one string, which toRawStructEnd writes, so
        // nothing inside the union is converted here.
        if (_manager->isUnionJsonToRawHex()) return true;
        // Direct members of a union all begin at its start. Members of a struct within the union
        // keep their running position, since isInUnion looks only at the innermost aggregate.
        if (Member::isInUnion(context)) context.bytePos = context.unionFrames.back().start;
    } else {
        // A field selected for one union must not filter the members of a later one.
        context.unionField.clear();
    }

    if (parentIsUnion) {
        if (absent(value)) {
            context.skipChildren = true;
            return true;
        }
        // selectUnionField has named the field to use, so its siblings are passed over even when
        // the JSON gives them.
        if (!context.unionField.empty() && *name != context.unionField) {
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[JsonConverter::toRaw] omitting progName: '%s' - unionField: '%s'\n", name->c_str(),
                              context.unionField.c_str());
            context.skipChildren = true;
            return true;
        }
        Member::UnionFrame& frame = context.unionFrames.back();
        // Only members that are present and not filtered out reach this count. A second one would
        // write over the bytes of the first, so it fails unless several are allowed.
        if (++frame.memberCount > 1 && !context.allowSeveralUnionMembers) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[JsonConverter::toRaw] more than one union member, current member: '%s'\n",
                                name->c_str());
            return false;
        }
    }

    // An index below zero means the array as a whole; its elements come in later calls with their
    // own index.
    if (member.isArray() && context.index < 0) return getArray(context, member, value, out);

    switch (member.kind) {
    case Member::K_Ref:
        // The name goes along to the referenced type, whose root then finds its value under the
        // name of the reference. An element of an array has no such name to pass on.
        if (!(parent && parent->isArray())) context.pendingName = name;
        return true;
    case Member::K_Aggregate: {
        const auto& aggregate = static_cast<const MemAggregate&>(member);
        if (!_manager->isAllowUndefinedFields() && value && value->isObject() &&
            !allNamed(aggregate, value->getPropertyMap()))
            return false;
        if (aggregate.isUnion()) {
            // Runs before the members are visited because it sets context.unionField, which the
            // filter above reads for each of them.
            if (!selectUnionField(context, aggregate, value, parent)) return false;
            if (_manager->isUnionJsonToRawHex()) return true;
        }
        if (value && value->isObject()) return true;
        // A union member whose value is not an object passes here without the notice; elsewhere an
        // object is required.
        if (parentIsUnion) return true;
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[JsonConverter::toRaw] expected object\n");
        return false;
    }
    case Member::K_Float:
    case Member::K_Scalar:
    case Member::K_Bitfield:
    case Member::K_Enum: {
        bool ok;
        const Member* next = nullptr;
        if (_manager->getUseDynamicArrays() && member.kind == Member::K_Scalar && parent && !name->empty() &&
            parent->isObject())
            next = Member::getNextSiblingInAggregate(context, *name);
        const JValue* countSource = nullptr;
        // A scalar right before a dynamic array may be its count. Then the number given in the
        // JSON is ignored and the count is taken from the array or string that follows the
        // scalar's entry in the map: with 9 given and three elements following, 3 is written.
        if (next && next->isDynamicArray()) {
            const auto& map = parent->getPropertyMap();
            auto it = map.find(*name);
            if (it != map.end()) {
                ++it;
                if (it != map.end() && (it->second.isArray() || it->second.isString())) countSource = &it->second;
            }
        }
        if (countSource) {
            uint32_t count;
            if (countSource->isArray()) {
                count = countSource->getSize();
            } else {
                Buffer bytes;
                // For a string the count is the one stringToBuffer returns for the decoded bytes,
                // not the number of characters.
                count = util::BinaryUtils::stringToBuffer(bytes, countSource->asString(), 0);
            }
            // The count written is the count of elements that will be written.
            if (count > next->arraySize) count = next->arraySize;
            // Remembered for the array that comes next; getHexString tests it to tell a counted
            // array from one of fixed length.
            context.arraySize = static_cast<int32_t>(count);
            const JValue counted(static_cast<int64_t>(count));
            ok = toRawLeaf(context, member, &counted, out);
        } else {
            ok = toRawLeaf(context, member, value, out);
        }
        // Where several union members may be given, one that cannot be converted does not fail the
        // whole value.
        if (!ok) return parentIsUnion && context.allowSeveralUnionMembers;
        return true;
    }
    default: return false;
    }
}

// Shortcut for a root that withinSizeLimit reported as flat. It does without the walk and its
// callbacks, so it sets the depth and advances bytePos itself. The root must be an aggregate, its
// children must not be null, and each child is handled as a single leaf.
bool JsonConverter::flatToRaw(Member::Context& context, const JValue& value, Buffer& out) {
    const auto& root = static_cast<const MemAggregate&>(*_varType->root);
    const JValue::Object& members = value.getPropertyMap();
    // Most often the object holds the members in the children's order, one for each: then every
    // member names a child, and each child's member is the one at its place.
    bool inOrder = members.size() == root.children.size();
    // Sizes are equal at this point, so the iterator can step once for each child without running
    // past the end. Equal names at all places also make the check by allNamed needless.
    if (inOrder) {
        auto it = members.begin();
        for (const Member* child : root.children) {
            if (!sameText(it->first, child->progName)) {
                inOrder = false;
                break;
            }
            ++it;
        }
    }
    if (!inOrder && !_manager->isAllowUndefinedFields() && !allNamed(root, members)) return false;
    context.depth = 1;
    auto at = members.begin();
    for (const Member* child : root.children) {
        // Out of order, the search starts from the root item, which keeps the iterator for the
        // next try. A child without a member is passed as JSON null, and toRawLeaf decides whether
        // that is accepted.
        const JValue* property = inOrder ? &(at++)->second : findMember(_constStack.front(), child->progName);
        if (!toRawLeaf(context, *child, property ? property : &JValue::nullValue, out)) return false;
        context.bytePos += leafBytes(*child);
    }
    context.depth = 0;
    context.arraySize = -1;
    return true;
}

// Members usually come in the order the type walks them: the one after the member taken last
// is tried before the search by name.
const JValue* JsonConverter::findMember(ConstStackItem& item, const std::string& name) {
    const JValue::Object& members = item.value->getPropertyMap();
    if (!item.nextSet) {
        item.next = members.begin();
        item.nextSet = true;
    }
    auto it = item.next;
    // With members a, b, c and b absent from the type, taking a leaves next at b; asking for c
    // misses there, finds c by name and moves next to the end. A name that is not found leaves
    // next unchanged.
    if (it == members.end() || !sameText(it->first, name)) {
        it = members.find(name);
        if (it == members.end()) return nullptr;
    }
    item.next = std::next(it);
    return &it->second;
}

template <typename R>
bool JsonConverter::setRawValue(const Member& member, const MemberValue&, const JValue* value, R& raw) {
    const JValue& v = value ? *value : JValue::nullValue;
    const bool cutting = _manager->isAllowCuttingToMinMax();
    const auto& numeric = static_cast<const MemNumeric&>(member);

    // Runs after scaling, since the limits are given as raw values, and may change raw when
    // cutting is on.
    auto limits = [&]() -> bool {
        switch (member.kind) {
        case Member::K_Scalar: return applyLimits(static_cast<const MemScalar&>(member), raw, cutting);
        case Member::K_Float: return applyLimits(static_cast<const MemFloat&>(member), raw, cutting);
        case Member::K_Bitfield: return applyLimits(static_cast<const MemBitfield&>(member), raw, cutting);
        default: return true;
        }
    };

    // The word stands for the member's own invalid marker, so it fails for members that define
    // none.
    if (_manager->isSupportInvalidKeyword() && v.isString() && v.asString() == "invalid") {
        double invalid = 0;
        bool has = false;
        switch (member.kind) {
        case Member::K_Scalar: {
            const auto& m = static_cast<const MemScalar&>(member);
            has = m.invalidValue.present;
            invalid = static_cast<double>(m.invalidValue.value);
            break;
        }
        case Member::K_Float: {
            const auto& m = static_cast<const MemFloat&>(member);
            has = m.invalidValue.present;
            invalid = m.invalidValue.value;
            break;
        }
        case Member::K_Bitfield: {
            const auto& m = static_cast<const MemBitfield&>(member);
            has = m.invalidValue.present;
            invalid = m.invalidValue.value;
            break;
        }
        default: break;
        }
        if (!has) return false;
        raw = clampTo<R>(invalid);
        return limits();
    }

    // Without scaling the number can be stored directly. Numbers for scalar members still go
    // through scaledToRaw below, even when the scaling is the identity.
    if (numeric.isIdentityScaling() && !(v.isNumber() && member.kind == Member::K_Scalar)) {
        if (v.isInteger()) {
            const int64_t i = v.asInt64();
            const double d = static_cast<double>(i);
            if (d < rawMin<R>() || d > rawMax<R>()) {
                if (!cutting) {
                    if (Logger::isEnabled(Logger::WARN))
                        Logger::warning("[varkind/setRawValue] Integer overflow with value: %s (int: %lld)\n",
                                        util::Redact::toString(v).c_str(), static_cast<long long>(i));
                    return false;
                }
                raw = clampTo<R>(d);
            } else {
                // Converted from the integer itself, not from its double, once the range test has
                // shown that it fits.
                raw = static_cast<R>(i);
            }
        } else if (v.isNumber()) {
            const double d = v.asDouble();
            // NaN has no nearest bound and fails even when cutting is on; infinity is then cut to
            // the largest or smallest value of R.
            if (std::isnan(d) || ((d < rawMin<R>() || d > rawMax<R>()) && !cutting)) {
                if (Logger::isEnabled(Logger::WARN))
                    Logger::warning("[varkind/setRawValue] Number overflow with value: %s (d:%lf)\n",
                                    util::Redact::toString(v).c_str(), d);
                return false;
            }
            raw = clampTo<R>(d);
        } else {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[varkind/setRawValue] Not a numeric value: %s\n", util::Redact::toString(v).c_str());
            return false;
        }
        return limits();
    }

    double d;
    bool snap = false;
    if (v.isInteger()) {
        d = static_cast<double>(v.asInt64());
    } else if (v.isNumber()) {
        d = v.asDouble();
        // Set only for numbers that are not held as integers, and passed on to scaledToRaw.
        snap = true;
    } else {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[varkind/setRawValue] not a numeric value: %s\n", util::Redact::toString(v).c_str());
        return false;
    }
    double r;
    switch (member.kind) {
    case Member::K_Scalar: r = static_cast<double>(static_cast<const MemScalar&>(member).scaledToRaw(d, snap)); break;
    case Member::K_Float: r = static_cast<const MemFloat&>(member).scaledToRaw(d, snap); break;
    case Member::K_Bitfield: r = static_cast<const MemBitfield&>(member).scaledToRaw(d, snap); break;
    default: return false;
    }
    // The check is repeated on the scaled result, because a value that fits before scaling may not
    // fit after it, and the clamp needs a number that is not NaN.
    if (std::isnan(r) || (!cutting && (r < rawMin<R>() || r > rawMax<R>()))) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[varkind/setRawValue] overflow with value: %s (d:%lf)\n",
                            util::Redact::toString(v).c_str(), d);
        return false;
    }
    raw = clampTo<R>(r);
    return limits();
}

// Writes one leaf at context.bytePos. Kinds other than float, scalar, bitfield and enum are
// refused, so references and aggregates must be dealt with by the caller.
bool JsonConverter::toRawLeaf(Member::Context& context, const Member& member, const JValue* value, Buffer& out) {
    MemberValue cursor(_manager, _endianess, nullptr, &member, static_cast<int32_t>(context.bytePos), context.index);
    const bool forgive = _manager->isAllowMissingFields();
    switch (member.kind) {
    case Member::K_Float: {
        // The variable's type decides both the range that setRawValue checks and the width that is
        // written, so each case needs its own.
        if (static_cast<const MemFloat&>(member).ncType == 10) {
            double raw;
            if (!setRawValue(member, cursor, value, raw)) return false;
            (void)cursor.setValue(raw, &out);
        } else {
            float raw;
            if (!setRawValue(member, cursor, value, raw)) return false;
            (void)cursor.setValue(raw, &out);
        }
        return true;
    }
    case Member::K_Scalar: {
        const auto& scalar = static_cast<const MemScalar&>(member);
        std::string path;
        if (_varType->format) dottedPath(_constStack, path);
        // An encoding set by an earlier member, or a format that marks this path as text, makes
        // the scalar a character instead of a number.
        if (context.charEncoding != -1 || (_varType->format && isTextMember(path, false)))
            return getString(context, member, value, out);
        bool ok = false;
        // Generic over the raw type: the zero passed in the switch only selects R. Nothing is
        // written when the conversion fails.
        auto write = [&](auto raw) {
            ok = setRawValue(member, cursor, value, raw);
            if (ok) (void)cursor.setValue(raw, &out);
        };
        switch (scalar.ncType) {
        case 1:
        case 3: write(uint8_t()); break;
        case 2:
        case 4: write(int8_t()); break;
        case 5: write(uint16_t()); break;
        case 6: write(int16_t()); break;
        case 7: write(uint32_t()); break;
        case 8: write(int32_t()); break;
        default: return false;
        }
        // Scalars converted after this one are read as UTF-16 text, through the encoding test
        // above.
        if ((scalar.ncType == 1 || scalar.ncType == 3) && scalar.isCharSet && out.getSize() >= 1)
            context.charEncoding = base::CE_Utf16;
        // With missing fields allowed, a scalar that failed still counts as converted, though no
        // bytes were written for it. Floats, bitfields and enums have no such allowance.
        return ok || forgive;
    }
    case Member::K_Bitfield: {
        const auto& field = static_cast<const MemBitfield&>(member);
        if (field.isSigned) {
            int8_t raw;
            // A negative value is handed to setBits as its two's complement pattern, so -1 becomes
            // 0xFF.
            if (!setRawValue(member, cursor, value, raw)) return false;
            (void)cursor.setBits(static_cast<uint8_t>(raw), &out);
        } else {
            uint8_t raw;
            if (!setRawValue(member, cursor, value, raw)) return false;
            (void)cursor.setBits(raw, &out);
        }
        return true;
    }
    case Member::K_Enum: return getEnum(context, member, value, out);
    default: return false;
    }
}

// Takes an array as a whole. Text and byte arrays are written here from one JSON string; for the
// rest only the shape is checked, and the elements are written by later calls of toRaw.
bool JsonConverter::getArray(Member::Context& context, const Member& member, const JValue* value, Buffer& out) {
    if (member.kind == Member::K_Scalar) {
        std::string path;
        if (_varType->format) dottedPath(_constStack, path);
        // Text is tested before hex, since a byte array that holds text would otherwise be parsed
        // as hex digits.
        if (context.charEncoding != -1 || isTextMember(path, true)) return getString(context, member, value, out);
        if (member.isByteArray()) return getHexString(context, member, value, out);
    }
    if (value && value->isArray()) return true;
    if (Logger::isEnabled(Logger::WARN)) Logger::warning("[JsonConverter::getArray] expected array\n");
    return false;
}

bool JsonConverter::getString(Member::Context& context, const Member& member, const JValue* value, Buffer& out) {
    if (!value || !value->isString()) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[JsonConverter::getString] expected string, found: %s\n",
                            util::Redact::toString(value ? *value : JValue::nullValue).c_str());
        return false;
    }
    // -1 means that no earlier member has set an encoding.
    const int32_t encoding = context.charEncoding == -1 ? base::CE_Iso8859_1 : context.charEncoding;
    MemberValue cursor(_manager, _endianess, nullptr, &member, static_cast<int32_t>(context.bytePos), -1);
    const int32_t status = cursor.setString(value->asString(), &out, encoding);
    if (status == MemberValue::ST_Ok) return true;
    // Text too long for an array is accepted with a warning; for a single character the same
    // status is a failure.
    if (status == MemberValue::ST_Size && member.isArray()) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[JsonConverter::getString] string truncated: %s\n", cursor.getPath().c_str());
        return true;
    }
    return false;
}

// Unlike getString, it takes any status but ST_Ok as a failure, so hex that does not fit is not
// accepted as shortened.
bool JsonConverter::getHexString(Member::Context& context, const Member& member, const JValue* value, Buffer& out) {
    if (!value || !value->isString()) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[JsonConverter::getString] expected string, found: %s\n",
                            util::Redact::toString(value ? *value : JValue::nullValue).c_str());
        return false;
    }
    MemberValue cursor(_manager, _endianess, nullptr, &member, static_cast<int32_t>(context.bytePos), -1);
    // A counted dynamic array holds only its counted bytes, so what follows comes right after.
    const bool counted = member.isDynamicArray() && _manager->getUseDynamicArrays() && context.arraySize >= 0;
    const int32_t status = counted ? cursor.setRawHex(value->asString(), &out, context.elementCount)
                                   : cursor.setRawHex(value->asString(), &out);
    return status == MemberValue::ST_Ok;
}

bool JsonConverter::getEnum(Member::Context& context, const Member& member, const JValue* value, Buffer& out) {
    const auto& ref = static_cast<const MemEnum&>(member);
    const EnumType* type = ref.resolveEnum(_manager);
    if (!type) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[varkind/getEnum] unknown enum: %s\n", ref.typeId.getId().c_str());
        return false;
    }
    const JValue& v = value ? *value : JValue::nullValue;
    int64_t number;
    if (v.isInteger()) {
        number = v.asInt64();
    } else if (v.isNumber()) {
        const double d = v.asDouble();
        // The cast is undefined outside the int64_t range, so the ends are cut at 9.2e18, a little
        // below 2^63. 1e19 becomes INT64_MAX, NaN becomes 0 and 2.7 becomes 2.
        number = std::isnan(d) ? 0 : d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(d);
    } else if (v.isString()) {
        // A name known to the enum wins; other text is read as a number.
        number = type->hasName(v.asString()) ? type->getValue(v.asString()) : StringUtils::toInt32(v.asString());
    } else {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[varkind/getEnum] not a numeric value: %s\n", util::Redact::toString(v).c_str());
        return false;
    }
    // One byte is stored, so only the low eight bits count: 200 is kept as -56 and 300 as 44.
    const auto low = static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint64_t>(number) & 0xFF));
    MemberValue cursor(_manager, _endianess, nullptr, &member, static_cast<int32_t>(context.bytePos), context.index);
    (void)cursor.setValue(low, &out);
    // This is how an enum member decides the encoding in which toRawLeaf and getArray read the
    // text after it.
    if (type->hasFlag(AbstractType::F_CharEncoding)) context.charEncoding = detail::encodingOfEnumValue(low);
    return true;
}

bool JsonConverter::selectUnionField(Member::Context& context, const MemAggregate& member, const JValue* value,
                                     const JValue* parent) {
    const std::string& discriminator = member.discriminatorName;
    if (!parent || discriminator.empty() || !parent->isObject() || context.aggregates.empty()) return true;
    const JValue* discValue = parent->findProperty(discriminator);
    if (!discValue) return true;
    const int32_t v = unionDiscrimToInt(_manager, context.aggregates.front(), discriminator, *discValue);
    const auto& table = unionFieldTable();
    auto entry = table.find(_varType->typeId.toString());
    if (entry == table.end()) return true;
    auto field = entry->second.find(v);
    // A discriminator value without an entry of its own uses the entry under 131072, if the type
    // has one.
    if (field == entry->second.end()) field = entry->second.find(131072);
    if (field == entry->second.end()) return true;
    if (_manager->hasUnionModeBit(TypeManager::UMB_SelectedField)) {
        context.unionField = field->second;
        // Once a field is selected it has to be present, since toRaw skips all others and the
        // union would be left unwritten.
        if (!value || !value->isObject() || !value->hasProperty(field->second)) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[JsonConverter::toRaw] Missing union field '%s' selected by discriminator '%s' with "
                              "value '%d'\n",
                              field->second.c_str(), discriminator.c_str(), v);
            return false;
        }
    }
    return true;
}

// Called when the children are done, with depth already back at the aggregate's own level but the
// union's frame still in place. Structs need nothing more; a union gets its full size here or, in
// hex mode, its bytes.
bool JsonConverter::toRawStructEnd(Member::Context& context, const Member& member, Buffer& out) {
    if (_constStack.empty() || member.kind != Member::K_Aggregate) return false;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[JsonConverter::toRawStructEnd] stack-size=%ld depth=%ld\n",
                      static_cast<long>(_constStack.size()), static_cast<long>(context.depth));
    if (!static_cast<const MemAggregate&>(member).isUnion()) return true;
    Member::UnionFrame& frame = context.unionFrames.back();
    if (!_manager->isUnionJsonToRawHex()) {
        // One element's size, so that an array of unions lays its elements side by side.
        const uint32_t size = (member.getElementBitCount(context) + 7) / 8;
        // traverseMember reads this back to place the next member, so a short union member does
        // not pull it forward.
        frame.maxSize = size;
        const uint64_t end = static_cast<uint64_t>(frame.start) + size;
        if (end > Member::kMaxValueBytes) return false;
        // Fills the union up to its largest member when a smaller one was written, and never
        // shrinks the buffer.
        if (out.getSize() < end) out.setSize(static_cast<uint32_t>(end));
        return true;
    }
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[JsonConverter::toRawStructEnd] UNION END\n");
    if (context.unionFrames.size() > 1) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[JsonConverter::toRawStructEnd] UNION inside UNION - ignore\n");
        // The outermost union's string covers the inner one's bytes as well.
        return true;
    }
    // Cuts the stack to the union's own item: at depth 1 that leaves the root and the union.
    if (_constStack.size() > static_cast<size_t>(context.depth) + 1)
        _constStack.resize(static_cast<size_t>(context.depth) + 1);
    const ConstStackItem& top = _constStack.back();
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[JsonConverter::toRawStructEnd] -> top.name='%s'\n", top.name ? top.name->c_str() : "");
    if (!top.value || !top.value->isString()) return false;
    // Added in 64 bits so that the sum cannot wrap before it is compared with the limit.
    const uint64_t end = static_cast<uint64_t>(frame.start) + frame.maxSize;
    if (end > Member::kMaxValueBytes) return false;
    if (out.getSize() < end) out.setSize(static_cast<uint32_t>(end));
    Buffer bytes;
    util::BinaryUtils::stringToBuffer(bytes, top.value->asString(), 0);
    // While a secret scope is active the log gets the mask in place of the string.
    if (bytes.getSize() > frame.maxSize && Logger::isEnabled(Logger::WARN))
        Logger::warning("[JsonConverter::toRawStructEnd] shortening raw by %ld bytes: %s\n",
                        static_cast<long>(bytes.getSize() - frame.maxSize),
                        util::Redact::SecretScope::active() ? util::Redact::sMask.c_str()
                                                            : top.value->asString().c_str());
    // Brought to exactly maxSize, longer or shorter, because the copy reads that many bytes; out
    // was grown above to hold them.
    bytes.setSize(frame.maxSize);
    if (frame.maxSize) std::memcpy(out.getData() + frame.start, bytes.getData(), frame.maxSize);
    return true;
}

}  // namespace tesk::varkind
