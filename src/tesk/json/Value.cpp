/*
 * Implements a value that holds one of several JSON kinds, where _type tells which member of the
 * shared storage _p is alive. Strings and arrays are built in place, while objects, buffers and
 * array elements are heap allocations this value owns and frees. A change of kind destroys the old
 * payload before the new one is built, so code whose source may sit inside that payload copies or
 * detaches it first. Non-const accessors turn the value into the kind asked for and drop what it
 * held; their const twins leave it alone and return a shared empty or null instance.
 */
#include "tesk/json/Value.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <limits>
#include <new>
#include <ostream>
#include <type_traits>

#include "tesk/base/Buffer.h"
#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/Redact.h"

namespace tesk::json {

using base::Logger;

namespace {

// Arguments of a log call are evaluated before the logger sees them, so callers ask here first and
// skip costly ones, such as the text of a whole value, while the level is off.
bool warnOn() { return Logger::isEnabled(Logger::WARN); }
bool traceOn() { return Logger::isEnabled(Logger::TRACE); }

// Created on first use; C++ makes that safe against concurrent first use.
const Value::Array& emptyArray() {
    // Const reads of another kind return this by reference, so it must outlive the call; a local
    // array would leave the caller with a dangling reference.
    static const Value::Array a;
    return a;
}
const Value::Object& emptyObject() {
    static const Value::Object o;
    return o;
}
const base::Buffer& emptyBuffer() {
    static const base::Buffer b;
    return b;
}

// Two NaNs count as equal here, unlike with plain ==, so a value holding NaN equals its own copy.
bool numberEquals(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

// Stands in for whatever a const lookup does not find. Its content looks the same as a stored
// null; findProperty tells the two apart.
const Value Value::nullValue;

const char* Value::typeName(JsonType type) {
    // Indexed by the enum's value, so the names must stay in the order of JsonType. The range
    // check below keeps an undefined kind from reading past the table.
    static const char* const kNames[] = {"JT_Null",  "JT_Boolean", "JT_Integer", "JT_Number",
                                         "JT_String", "JT_Array",  "JT_Object",  "JT_Buffer"};
    return (type >= JT_Null && type <= JT_Buffer) ? kNames[type] : "(undefined)";
}

// --- construction and kind ---------------------------------------------------------------

void Value::_initVariant(JsonType type) {
    // Any earlier payload must already be gone: the new one is built over the storage without a
    // look at what was there.
    _type = type;
    switch (type) {
    case JT_Null: break;
    case JT_Boolean: _p.b = false; break;
    case JT_Integer: _p.i = 0; break;
    case JT_Number: _p.d = 0.0; break;
    // The storage holds no live string yet, so it has to be constructed in place; assigning to it
    // would work on an object that does not exist.
    case JT_String: new (&_p.s) std::string(); break;
    case JT_Array: new (&_p.a) Array(); break;
    case JT_Object: _p.o = new Object(); break;
    case JT_Buffer: _p.buf = new base::Buffer(); break;
    default:
        // The kind stays set to the unknown number, but no payload exists for it, and _destroy
        // likewise frees nothing for such a kind.
        Logger::error("[json::_initVariant] unhandled enum %d\n", static_cast<int>(type));
        break;
    }
}

void Value::_destroy() noexcept {
    switch (_type) {
    case JT_String: _p.s.~basic_string(); break;
    case JT_Array: {
        // Elements lie apart on the heap: ask for the next ones while this one is freed.
        Value* const* it = _p.a.data();
        // Slots may be null, which both the prefetch and delete accept. The check on the distance
        // keeps it[2] inside the array: with 3 elements, only the first pass looks ahead.
        Value* const* const end = it + _p.a.size();
        for (; it != end; ++it) {
            if (end - it > 2) __builtin_prefetch(it[2]);
            delete *it;
        }
        // The array was built by placement new, so its destructor must be called by hand. It frees
        // only the pointers' storage, hence the loop before it.
        _p.a.~Array();
    }
        break;
    case JT_Object: delete _p.o; break;
    case JT_Buffer: delete _p.buf; break;
    default: break;
    }
    // Marks the payload as gone, so destroying again does nothing and _initVariant or _moveFrom
    // may fill the storage anew.
    _type = JT_Null;
}

// Takes other's payload; this value must hold none. other is left null.
void Value::_moveFrom(Value& other) noexcept {
    _type = other._type;
    switch (_type) {
    // A moved-from string is still a live object and needs its destructor, which will not run
    // later because other becomes null below.
    case JT_String: new (&_p.s) std::string(std::move(other._p.s)); other._p.s.~basic_string(); break;
    case JT_Array: new (&_p.a) Array(std::move(other._p.a)); other._p.a.~Array(); break;
    default: _copyScalar(other); break;  // the pointers of objects and buffers move with it
    }
    // Gives up ownership. Without this, both values would hold the same object or buffer pointer
    // and free it twice.
    other._type = JT_Null;
}

// Copies a payload that is no string and no array (for objects and buffers: the pointer).
void Value::_copyScalar(const Value& other) noexcept {
    // Does not touch _type; the callers set it. For objects and buffers the caller must also make
    // sure that just one of the two values keeps the pointer.
    switch (other._type) {
    case JT_Boolean: _p.b = other._p.b; break;
    case JT_Integer: _p.i = other._p.i; break;
    case JT_Number: _p.d = other._p.d; break;
    case JT_Object: _p.o = other._p.o; break;
    case JT_Buffer: _p.buf = other._p.buf; break;
    default: break;
    }
}

Value::Value(JsonType type) { _initVariant(type); }

// A null pointer becomes an empty string, not a JSON null.
Value::Value(const char* value) : _type(JT_String) { new (&_p.s) std::string(value ? value : ""); }
Value::Value(const std::string& value) : _type(JT_String) { new (&_p.s) std::string(value); }
Value::Value(std::string&& value) : _type(JT_String) { new (&_p.s) std::string(std::move(value)); }
Value::Value(const base::Buffer& value) : _type(JT_Buffer) { _p.buf = new base::Buffer(value); }

Value::Value(const Value& other) : _type(JT_Null) {
    switch (other._type) {
    case JT_String: new (&_p.s) std::string(other._p.s); break;
    case JT_Array: {
        // The array is constructed and _type set before any element is copied, so that _destroy in
        // the handler knows there is an array to free, along with the elements copied so far.
        new (&_p.a) Array();
        _type = JT_Array;
        try {
            // With the room reserved, push_back cannot fail on allocation after an element has
            // been created, which would leak that element.
            _p.a.reserve(other._p.a.size());
            // Elements are owned through raw pointers, so each one is copied deeply; sharing them
            // would free them twice. Empty slots stay empty.
            for (const Value* v : other._p.a) _p.a.push_back(v ? new Value(*v) : nullptr);
        } catch (...) {
            _destroy();  // a throwing constructor runs no destructor of its own
            throw;
        }
        break;
    }
    case JT_Object: _p.o = new Object(*other._p.o); break;
    case JT_Buffer: _p.buf = new base::Buffer(*other._p.buf); break;
    default: _copyScalar(other); break;
    }
    // Set last: until here the value counts as null, except for an array, which had to be marked
    // earlier.
    _type = other._type;
}

Value::Value(Value&& other) noexcept : _type(JT_Null) { _moveFrom(other); }

Value& Value::operator=(const Value& other) {
    if (this == &other) return *this;
    // Same kind: assign in place and keep the existing storage. Arrays and objects fall through,
    // since other may be one of their own descendants and would be destroyed halfway.
    if (_type == other._type) {
        switch (_type) {
        case JT_Boolean: _p.b = other._p.b; return *this;
        case JT_Integer: _p.i = other._p.i; return *this;
        case JT_Number: _p.d = other._p.d; return *this;
        case JT_String: _p.s = other._p.s; return *this;
        case JT_Buffer: *_p.buf = *other._p.buf; return *this;
        case JT_Null: return *this;
        default: break;
        }
    }
    // Copy first: other may live inside this value's tree.
    Value copy(other);
    // The swap cannot throw, so a failure while copying leaves this value unchanged. The old
    // payload is freed when copy goes out of scope.
    swap(copy);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    // Detach first: other may live inside this value's tree.
    Value taken(std::move(other));
    // The old tree now sits in taken and dies at the end of the function. If other was a part of
    // that tree, it goes only then, after its payload has been saved.
    swap(taken);
    return *this;
}

void Value::swap(Value& other) noexcept {
    if (this == &other) return;
    // Three moves through an empty value. Each target has just been emptied by the step before, as
    // _moveFrom requires, so the order matters.
    Value tmp;
    tmp._moveFrom(other);
    other._moveFrom(*this);
    _moveFrom(tmp);
}

void Value::switchType(JsonType type) {
    // The same kind keeps its payload: switching an array to JT_Array retains its elements.
    // Another kind starts from its default, such as 0, false or an empty string.
    if (_type == type) return;
    _destroy();
    _initVariant(type);
}

void Value::clear() { _destroy(); }

// --- setters -------------------------------------------------------------------------------

void Value::setValue(bool value) {
    switchType(JT_Boolean);
    _p.b = value;
}

void Value::_setInteger(int64_t value) {
    switchType(JT_Integer);
    _p.i = value;
}

void Value::setValue(unsigned long value) { setValue(static_cast<unsigned long long>(value)); }

void Value::setValue(unsigned long long value) {
    // Only the warning depends on the limit; the value is stored either way, wrapped to 64 signed
    // bits. For example, 18446744073709551615 is stored as -1.
    if (value > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) && warnOn())
        Logger::warning("[json] value too big: %llu (limit %lld)\n", value,
                        static_cast<long long>(std::numeric_limits<int64_t>::max()));
    _setInteger(static_cast<int64_t>(value));
}

void Value::setValue(float value) {
    // "%.7g" and back, in the C locale whatever the process has set.
    char text[100];
    double d = static_cast<double>(value);
    // Widening 0.1f gives about 0.10000000149; printed with 7 significant digits that is 0.1,
    // which is read back as the double nearest to 0.1. Infinities and NaN skip the round trip and
    // are stored unchanged.
    if (std::isfinite(d)) {
        auto res = std::to_chars(text, text + sizeof text, d, std::chars_format::general, 7);
        std::from_chars(text, res.ptr, d);
    }
    setValue(d);
}

void Value::setValue(double value) {
    switchType(JT_Number);
    _p.d = value;
}

void Value::setValue(const std::string& value) {
    if (_type == JT_String) {
        // A caller may pass the reference that asString returned, in which case there is nothing
        // to do.
        if (&_p.s != &value) _p.s = value;
        return;
    }
    std::string copy(value);  // value may live inside this value
    _destroy();
    // _destroy has left raw storage, so the string is constructed, not assigned, and _type is set
    // once it exists.
    new (&_p.s) std::string(std::move(copy));
    _type = JT_String;
}

void Value::setValue(std::string&& value) {
    if (_type == JT_String) {
        if (&_p.s != &value) _p.s = std::move(value);
        return;
    }
    // Taken out before _destroy, because value may belong to a member or element of this value.
    std::string taken(std::move(value));
    _destroy();
    new (&_p.s) std::string(std::move(taken));
    _type = JT_String;
}

void Value::setValue(const char* value) { setValue(std::string(value ? value : "")); }

void Value::setValue(const base::Buffer& value) {
    if (_type == JT_Buffer) {
        if (_p.buf != &value) *_p.buf = value;
        return;
    }
    // Copied before the old payload goes, both because value may live inside it and so that a
    // failed copy changes nothing.
    base::Buffer* copy = new base::Buffer(value);
    _destroy();
    _p.buf = copy;
    _type = JT_Buffer;
}

// --- typed reads ---------------------------------------------------------------------------

template <typename T>
T Value::_asIntegral() const {
    using Lim = std::numeric_limits<T>;
    switch (_type) {
    case JT_Null: return 0;
    case JT_Boolean: return _p.b ? 1 : 0;
    case JT_Integer: {
        const int64_t v = _p.i;
        // These checks only report; the result is the same with warnings off.
        if (warnOn()) {
            if constexpr (std::is_unsigned_v<T>) {
                if (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(Lim::max()))
                    Logger::warning("[json] numeric overflow: %lld\n", static_cast<long long>(v));
                if (v < 0) {
                    Logger::warning("[json] numeric negative overflow: %lld\n", static_cast<long long>(v));
                    Logger::warning("[json] accessing negative value as unsigned: %lld\n",
                                    static_cast<long long>(v));
                }
            } else {
                if (v > static_cast<int64_t>(Lim::max()))
                    Logger::warning("[json] numeric overflow: %lld\n", static_cast<long long>(v));
                if (v < static_cast<int64_t>(Lim::min()))
                    Logger::warning("[json] numeric negative overflow: %lld\n", static_cast<long long>(v));
            }
        }
        // Two's complement truncation to the target width.
        return static_cast<T>(static_cast<uint64_t>(v));
    }
    case JT_Number: {
        const double d = _p.d;
        if (warnOn()) Logger::warning("[json] accessing number as integral: %f\n", d);
        // NaN would pass the range checks below, as every ordered comparison with it is false, and
        // converting it to an integer is undefined.
        if (std::isnan(d)) return 0;
        // 2^digits is the first value past the target's maximum, exact in a double.
        const double past = std::ldexp(1.0, Lim::digits);
        const double t = std::trunc(d);
        // Compared with 2^digits and not with the maximum, since the largest int64_t has no exact
        // double. For uint8_t the bound is 256, so 255.9 truncates to 255 and passes, while 256.0
        // yields 255 here.
        if (t >= past) return Lim::max();
        if constexpr (std::is_signed_v<T>) {
            // The minimum itself is -2^digits and must pass: for int8_t, -128.9 truncates to -128
            // and is converted, while -129.0 is clamped to -128.
            if (t < -past) return Lim::min();
        } else {
            // Truncation comes first, so -0.7 has become -0.0, is not below zero and converts to
            // 0; -1.0 is clamped to 0.
            if (t < 0.0) return 0;
        }
        return static_cast<T>(t);
    }
    default:
        if (warnOn()) Logger::warning("[json] accessing %s as integral\n", typeName(_type));
        return 0;
    }
}

bool Value::asBool() const {
    switch (_type) {
    case JT_Null: return false;
    case JT_Boolean: return _p.b;
    case JT_Integer: return _p.i != 0;
    // Written as a negation so that NaN counts as true.
    case JT_Number: return !(_p.d == 0.0);
    // Strings, arrays, objects and buffers are true whatever they hold, even when empty; the
    // string "false" is true as well.
    default: return true;
    }
}

int8_t Value::asInt8() const { return _asIntegral<int8_t>(); }
uint8_t Value::asUint8() const { return _asIntegral<uint8_t>(); }
int16_t Value::asInt16() const { return _asIntegral<int16_t>(); }
uint16_t Value::asUint16() const { return _asIntegral<uint16_t>(); }
int32_t Value::asInt32() const { return _asIntegral<int32_t>(); }
uint32_t Value::asUint32() const { return _asIntegral<uint32_t>(); }
int64_t Value::asInt64() const { return _asIntegral<int64_t>(); }
uint64_t Value::asUint64() const { return _asIntegral<uint64_t>(); }

double Value::asDouble() const {
    switch (_type) {
    case JT_Null: return 0.0;
    case JT_Boolean: return _p.b ? 1.0 : 0.0;
    case JT_Integer: return static_cast<double>(_p.i);
    case JT_Number: return _p.d;
    default:
        if (warnOn()) Logger::warning("[json] accessing %s as number\n", typeName(_type));
        return 0.0;
    }
}

float Value::asFloat() const {
    const double d = asDouble();
    // A finite double beyond the float range becomes infinity, as the hardware rounds it.
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// --- payload views -------------------------------------------------------------------------

void Value::_switchTo(JsonType type, const char* warningFormat) {
    // A null value switches silently, as it has nothing to lose; other kinds lose their payload,
    // hence the warning. The format must take exactly one string, the old kind's name.
    if (_type == type) return;
    if (_type != JT_Null && warnOn()) Logger::warning(warningFormat, typeName(_type));
    switchType(type);
}

std::string& Value::asString() {
    // Converts the kind, not the content: on a non-const value holding the integer 5 this returns
    // an empty string and the 5 is gone. Reading without that effect needs the const overload.
    _switchTo(JT_String, "[json] switching type %s -> JT_String\n");
    return _p.s;
}

const std::string& Value::asString() const {
    if (_type == JT_String) return _p.s;
    if (warnOn()) Logger::warning("[json] accessing %s as string\n", typeName(_type));
    return base::emptyString;
}

base::Buffer& Value::asBuffer() {
    _switchTo(JT_Buffer, "[json] switching type %s -> JT_Buffer\n");
    return *_p.buf;
}

const base::Buffer& Value::asBuffer() const {
    if (_type == JT_Buffer) return *_p.buf;
    if (warnOn()) Logger::warning("[json] accessing %s as buffer\n", typeName(_type));
    return emptyBuffer();
}

Value::Array& Value::getArray() {
    _switchTo(JT_Array, "[json] switching type %s -> JT_Array\n");
    return _p.a;
}

const Value::Array& Value::getArray() const {
    if (_type == JT_Array) return _p.a;
    if (warnOn()) Logger::warning("[json] accessing array of %s\n", typeName(_type));
    return emptyArray();
}

Value::Object& Value::getPropertyMap() {
    // The reference returned is valid only while this value keeps its object; a later switch of
    // kind deletes the map.
    _switchTo(JT_Object, "[json] [getPropertyMap] switching type %s -> JT_Object\n");
    return *_p.o;
}

const Value::Object& Value::getPropertyMap() const {
    if (_type == JT_Object) return *_p.o;
    if (warnOn()) Logger::warning("[json] accessing properties of %s\n", typeName(_type));
    return emptyObject();
}

// --- objects -------------------------------------------------------------------------------

Value& Value::operator[](const std::string& key) {
    if (traceOn()) Logger::trace("[Value::operator []] '%s'\n", key.c_str());
    if (_type != JT_Object) {
        if (_type != JT_Null && warnOn())
            Logger::warning("[json] switching type %s -> %s\n", typeName(_type), typeName(JT_Object));
        const std::string name(key);  // key may live in the payload about to go
        switchType(JT_Object);
        return (*_p.o)[name];
    }
    // A missing key is added with a default Value, so even a plain read through this overload can
    // grow the object.
    return (*_p.o)[key];
}

const Value& Value::operator[](const std::string& key) const {
    if (traceOn()) Logger::trace("[Value::operator [] const] '%s'\n", key.c_str());
    if (_type == JT_Object) {
        auto it = _p.o->find(key);
        if (it != _p.o->end()) return it->second;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[json] no property %s found in JT_Object\n", key.c_str());
        return nullValue;
    }
    if (warnOn())
        Logger::warning("[json] using %s (%s) like a JT_Object\n", typeName(_type),
                        util::Redact::toString(*this).c_str());
    return nullValue;
}

const Value* Value::findProperty(const std::string& key) const {
    // Neither logs nor changes anything. A null result means no such member or no object at all; a
    // member that holds JSON null still yields a pointer.
    if (_type != JT_Object) return nullptr;
    auto it = _p.o->find(key);
    return it == _p.o->end() ? nullptr : &it->second;
}

std::string Value::getPropertyAsString(const std::string& key, const std::string& defaultValue) const {
    const Value* member = findProperty(key);
    if (!member) return defaultValue;
    // Strings come back as their raw text, other kinds as their JSON text. The default serves only
    // for an absent member, so one that holds null does not use it.
    if (member->_type == JT_String) return member->_p.s;
    return member->stringify(0);
}

std::string Value::getPropertyAsString(const std::string& key) const {
    return getPropertyAsString(key, base::emptyString);
}

bool Value::removeProperty(const std::string& key) {
    if (_type != JT_Object) return false;
    return _p.o->erase(key) == 1;
}

// --- arrays --------------------------------------------------------------------------------

Value& Value::operator[](uint32_t index) {
    if (traceOn()) Logger::trace("[Value::operator []] ix=%ld\n", static_cast<long>(index));
    _switchTo(JT_Array, "[json] switching type %s -> JT_Array\n");
    Array& a = _p.a;
    // Widened before adding 1, so that where size_t is 64 bits the largest index does not wrap to
    // size 0. Index 3 on an empty array makes 4 slots, of which only the last gets a Value below.
    if (index >= a.size()) a.resize(static_cast<size_t>(index) + 1, nullptr);
    Value*& slot = a[index];
    if (!slot) slot = new Value();
    return *slot;
}

const Value& Value::operator[](uint32_t index) const {
    if (traceOn()) Logger::trace("[Value::operator [] const] ix=%ld\n", static_cast<long>(index));
    if (_type == JT_Array) {
        if (index < _p.a.size()) {
            const Value* v = _p.a[index];
            // Slots that resizing left empty read as null; this overload does not fill them.
            return v ? *v : nullValue;
        }
        if (warnOn())
            Logger::warning("[json] index %ld is out of bounds (array-size: %ld)\n", static_cast<long>(index),
                            static_cast<long>(_p.a.size()));
        return nullValue;
    }
    if (warnOn())
        Logger::warning("[json] using %s (%s) like a JT_Array\n", typeName(_type),
                        util::Redact::toString(*this).c_str());
    return nullValue;
}

Value& Value::append(const Value& value) {
    // A value appended to itself works thanks to this order: an array gains a copy of its former
    // content as its last element.
    Value* copy = new Value(value);  // before switching: value may be this value
    _switchTo(JT_Array, "[json] [append] switching type %s -> JT_Array\n");
    _p.a.push_back(copy);
    return *copy;
}

Value& Value::append(Value&& value) {
    // If value is this value itself, the move leaves it null, and the result is an array whose one
    // element is the old content.
    Value* taken = new Value(std::move(value));
    _switchTo(JT_Array, "[json] [append] switching type %s -> JT_Array\n");
    _p.a.push_back(taken);
    return *taken;
}

void Value::resize(uint32_t size) {
    _switchTo(JT_Array, "[json] [resize] switching type %s -> JT_Array\n");
    Array& a = _p.a;
    // The vector holds plain pointers and would drop them without freeing, so the elements cut off
    // are deleted first. When growing, the loop does not run and the new slots are null.
    for (size_t i = size; i < a.size(); ++i) delete a[i];
    a.resize(size, nullptr);
}

bool Value::remove(uint32_t index) {
    if (_type == JT_Array) {
        if (index >= _p.a.size()) return false;
        delete _p.a[index];
        // Later elements move down by one, so a loop that removes while counting up must not
        // advance after a removal.
        _p.a.erase(_p.a.begin() + index);
        return true;
    }
    if (_type != JT_Null && warnOn())
        Logger::warning("[json] [remove] not an array (found: %s)\n", typeName(_type));
    return false;
}

uint32_t Value::getSize() const {
    if (_type == JT_Array) return static_cast<uint32_t>(_p.a.size());
    if (_type == JT_Object) return static_cast<uint32_t>(_p.o->size());
    return 0;
}

// True for scalars, strings and buffers too, whatever they hold, because getSize counts only array
// elements and object members.
bool Value::isEmpty() const { return getSize() == 0; }

// --- comparison ----------------------------------------------------------------------------

bool Value::operator==(const Value& other) const {
    if (this == &other) return true;
    // No conversion between kinds: the integer 1 and the number 1.0 are different.
    if (_type != other._type) return false;
    switch (_type) {
    case JT_Null: return true;
    case JT_Boolean: return _p.b == other._p.b;
    case JT_Integer: return _p.i == other._p.i;
    case JT_Number: return numberEquals(_p.d, other._p.d);
    case JT_String: return _p.s == other._p.s;
    case JT_Array: {
        const Array& a = _p.a;
        const Array& b = other._p.a;
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!a[i] || !b[i]) {
                // At least one slot is empty here, so the pointers match only if both are. An
                // empty slot therefore differs from one that holds a null Value.
                if (a[i] != b[i]) return false;
            } else if (!(*a[i] == *b[i])) {
                return false;
            }
        }
        return true;
    }
    case JT_Object: return *_p.o == *other._p.o;
    case JT_Buffer: return *_p.buf == *other._p.buf;
    default:
        Logger::error("[Value::operator==] unhandled enum %d\n", static_cast<int>(_type));
        return false;
    }
}

bool Value::operator<(const Value& other) const {
    // Values of different kinds are ordered by the enum, so reordering JsonType would change how
    // mixed values sort.
    if (_type != other._type) return _type < other._type;
    switch (_type) {
    case JT_Boolean: return !_p.b && other._p.b;
    case JT_Integer: return _p.i < other._p.i;
    case JT_Number: return _p.d < other._p.d;
    case JT_String: return _p.s < other._p.s;
    case JT_Array: {
        const Array& a = _p.a;
        const Array& b = other._p.a;
        // Size decides before content: [9] sorts before [1, 2]. It also lets the loop below use
        // one index for both arrays.
        if (a.size() != b.size()) return a.size() < b.size();
        for (size_t i = 0; i < a.size(); ++i) {
            const Value& x = a[i] ? *a[i] : nullValue;
            const Value& y = b[i] ? *b[i] : nullValue;
            // With only < at hand, both directions are tried; if neither holds, the elements tie
            // and the next pair decides.
            if (x < y) return true;
            if (y < x) return false;
        }
        return false;
    }
    case JT_Object: {
        const Object& a = *_p.o;
        const Object& b = *other._p.o;
        if (a.size() != b.size()) return a.size() < b.size();
        // Both sides advance together, and since the sizes are equal, checking x against its end
        // is enough for y as well.
        for (auto x = a.keyBegin(), y = b.keyBegin(); x != a.keyEnd(); ++x, ++y) {
            if (x->first != y->first) return x->first < y->first;
            if (x->second < y->second) return true;
            if (y->second < x->second) return false;
        }
        return false;
    }
    case JT_Buffer: return *_p.buf < *other._p.buf;
    default: return false;  // null, and two values of the same undefined kind
    }
}

// --- buffers -------------------------------------------------------------------------------

void Value::convertToBuffer() {
    if (_type == JT_Buffer) return;
    base::Buffer bytes;
    // Only strings carry bytes over; another kind, such as an integer, ends up as an empty buffer.
    // The text is read before setValue destroys it.
    if (_type == JT_String) util::BinaryUtils::stringToBuffer(bytes, _p.s, 0);
    setValue(bytes);
}

// --- optional values -----------------------------------------------------------------------

void deleteValue(Value*& value) {
    // Takes the pointer by reference to clear it at the caller, so a second call does nothing.
    // Null is accepted.
    delete value;
    value = nullptr;
}

bool equalsOptional(const Value* a, const Value* b) {
    // Covers two absent values, which count as equal; after it, a single null means that only one
    // side is present.
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

}  // namespace tesk::json
