/*
 * Moves numbers, bit fields, hex and text between a caller's variables and the bytes of one member
 * inside a raw buffer. An operation checks the cursor, takes the given buffer or else the one of
 * the top value, checks the extent in 64 bits and then copies. Typed access turns the member's raw
 * code into a C++ type through withRawType, converts with numCast and reverses the bytes when the
 * value's byte order differs from the host's; typed writes end in the raw setValue. Reads leave
 * the buffer's size alone, while writes grow it when the member lies past its end. A Value is
 * itself a cursor at offset 0 whose _top is the object itself.
 */
#include "varkind/MemberValue.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "tesk/base/CharEncoder.h"
#include "tesk/base/Logger.h"
#include "tesk/base/Packet.h"
#include "tesk/util/BinaryUtils.h"
#include "varkind/MemBitfield.h"
#include "varkind/MemFloat.h"
#include "varkind/MemRefBase.h"
#include "varkind/MemScalar.h"
#include "varkind/TypeManager.h"
#include "varkind/Value.h"
#include "varkind/VarType.h"

namespace tesk::varkind {

using tesk::base::Buffer;
using tesk::base::CharEncoder;
using tesk::base::CharEncoding;
using tesk::base::Logger;
using tesk::base::Packet;

namespace {

// C++ conversion without its undefined corners: floating to integer cuts toward zero and
// saturates (NaN gives 0; negative values wrap into unsigned types through 64 bits), floating
// overflow gives infinity, integer narrowing keeps the low bits.
template <typename To, typename From>
To numCast(From v) {
    if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
        if (std::isnan(v)) return 0;
        const double t = std::trunc(static_cast<double>(v));
        if constexpr (std::is_signed_v<To>) {
            // The limits are compared before the cast because casting an out-of-range floating
            // value to an integer is undefined. With int8_t, 300.7 is cut to 300 and returns 127.
            if (t >= static_cast<double>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
            if (t <= static_cast<double>(std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
            return static_cast<To>(t);
        } else {
            // Negative values take the detour through int64_t, since a direct cast to an unsigned
            // type would be undefined: -3.7 is cut to -3 and becomes 253 as uint8_t.
            int64_t wide;
            if (t >= 9.2233720368547758e18)
                wide = std::numeric_limits<int64_t>::max();
            else if (t <= -9.2233720368547758e18)
                wide = std::numeric_limits<int64_t>::min();
            else
                wide = static_cast<int64_t>(t);
            // Only the upper side saturates here, so 300.0 gives 255 for uint8_t while negative
            // values go on to wrap.
            if (t > static_cast<double>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
            return static_cast<To>(wide);
        }
    } else if constexpr (std::is_same_v<To, float> && std::is_same_v<From, double>) {
        // NaN fails both comparisons and reaches the plain cast, which keeps it NaN.
        if (v > static_cast<double>(FLT_MAX)) return std::numeric_limits<float>::infinity();
        if (v < -static_cast<double>(FLT_MAX)) return -std::numeric_limits<float>::infinity();
        return static_cast<float>(v);
    } else {
        return static_cast<To>(v);
    }
}

// The constexpr branch spares unsigned types a comparison with zero that could never be true.
// Floating types count as signed.
template <typename T>
bool isNegative(T v) {
    if constexpr (std::is_signed_v<T>)
        return v < 0;
    else
        return false;
}

// Whether v lies above the maximum of the signed type of width W.
template <typename V, typename W>
bool aboveSignedMax(V v) {
    // Callers test the type traits with an ordinary &&, so this is also instantiated for floating
    // W. The int32_t fallback is there because make_signed_t does not accept floating types. For
    // uint8_t 200 against int8_t the result is true, as 200 is above 127.
    if constexpr (std::is_integral_v<V> && std::is_unsigned_v<V>) {
        using S = std::make_signed_t<std::conditional_t<std::is_integral_v<W>, W, int32_t>>;
        return static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<S>::max());
    } else {
        return false;
    }
}

// Calls f with a zero of the C++ type behind the code; f uses only the argument's type. Callers
// must reject codes outside 1 to 10 first, because the default branch treats whatever is left as
// double. Each branch has to return the same type for auto to be deduced, hence the explicit
// int32_t on the lambdas.
template <typename R, typename F>
auto withRawType(int32_t code, F&& f) {
    switch (code) {
    case 1:
    case 3: return f(uint8_t());
    case 2:
    case 4: return f(int8_t());
    case 5: return f(uint16_t());
    case 6: return f(int16_t());
    case 7: return f(uint32_t());
    case 8: return f(int32_t());
    case 9: return f(float());
    default: return f(double());
    }
}

// The caller provides at least sizeof(R) bytes. Swapping from both ends inward turns 12 34 into 34
// 12; a one-byte type has no pairs to swap.
template <typename R>
void toBytes(R value, unsigned char* bytes, bool reverse) {
    std::memcpy(bytes, &value, sizeof(R));
    if (reverse)
        for (size_t i = 0; i < sizeof(R) / 2; ++i) std::swap(bytes[i], bytes[sizeof(R) - 1 - i]);
}

// Works on a local copy, so the source bytes stay as they are and need no alignment for R.
template <typename R>
R fromBytes(const unsigned char* bytes, bool reverse) {
    unsigned char b[sizeof(R)];
    std::memcpy(b, bytes, sizeof(R));
    if (reverse)
        for (size_t i = 0; i < sizeof(R) / 2; ++i) std::swap(b[i], b[sizeof(R) - 1 - i]);
    R value;
    std::memcpy(&value, b, sizeof(R));
    return value;
}

}  // namespace

// Every negative offset is folded to -1, which isValid rejects, and every negative index to -1,
// which stands for the whole member. The reference is resolved last because that needs _manager
// and _member to be set.
MemberValue::MemberValue(TypeManager* manager, base::Endianess endianess, Value* top, const Member* member,
                         const std::vector<std::string>& pathParts, int32_t offset, int32_t index)
    : _manager(manager),
      _endianess(endianess),
      _member(member),
      _top(top),
      _offset(offset < 0 ? -1 : offset),
      _index(index < 0 ? -1 : index),
      _pathParts(pathParts) {
    resolveRef();
}

MemberValue::MemberValue(TypeManager* manager, base::Endianess endianess, Value* top, const Member* member,
                         int32_t offset, int32_t index)
    : _manager(manager),
      _endianess(endianess),
      _member(member),
      _top(top),
      _offset(offset < 0 ? -1 : offset),
      _index(index < 0 ? -1 : index) {
    resolveRef();
}

void MemberValue::resolveRef() {
    // Arrays of references keep their own member, since replacing it with the root would lose the
    // array size. If the manager has no matching VarType, the member stays a reference; its
    // element size and raw code are then 0, so reads and writes of its value fail with ST_Invalid.
    if (_member && _member->kind == Member::K_Ref && !_member->isArray()) {
        const std::string& name = _member->progName;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[MemberValue::MemberValue] trying to resolve ref for %s\n", name.c_str());
        const auto* ref = static_cast<const MemRefBase*>(_member);
        const auto* target = _manager ? dynamic_cast<const VarType*>(_manager->getType(ref->typeId)) : nullptr;
        if (target) {
            if (!target->root && Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[MemberValue::operator [ix]] unresolved ref for %s\n", name.c_str());
            // A type without a root leaves _member null here, which makes the whole cursor
            // invalid.
            _member = target->root;
        }
    }
}

// Parts are appended exactly as stored, so any separators must already be contained in them.
std::string MemberValue::getPath() const {
    if (!isValid()) return std::string();
    std::string path;
    if (_top && _top->getVarType()) path = _top->getVarType()->typeId.getId();
    for (const std::string& part : _pathParts) path += part;
    return path;
}

// A result of 0 marks a member without directly accessible bytes; byteCount passes it on and the
// raw copies answer ST_Invalid.
uint32_t MemberValue::getElementSize() const {
    if (!_member) return 0;
    switch (_member->kind) {
    case Member::K_Scalar: return NcTyped::ncTypeSize(static_cast<const MemScalar*>(_member)->ncType);
    case Member::K_Float: return NcTyped::ncTypeSize(static_cast<const MemFloat*>(_member)->ncType);
    case Member::K_Bitfield:
    case Member::K_Enum: return 1;
    default: return 0;
    }
}

// Code 3 makes withRawType handle bit fields and enumerations as uint8_t, so typed access to a bit
// field covers its whole byte. The 0 for other kinds is refused by readTyped and writeTyped.
int32_t MemberValue::getRawCode() const {
    if (!isValid()) return 0;
    switch (_member->kind) {
    case Member::K_Scalar: return static_cast<const MemScalar*>(_member)->ncType;
    case Member::K_Float: return static_cast<const MemFloat*>(_member)->ncType;
    case Member::K_Bitfield:
    case Member::K_Enum: return 3;
    default: return 0;
    }
}

// May return null when no buffer is given and there is no top value or it has none, so callers
// check the result.
const Buffer* MemberValue::readBuffer(const Buffer* given) const {
    if (given) return given;
    return _top ? _top->getBuffer() : nullptr;
}

Buffer* MemberValue::writeBuffer(Buffer* given) const {
    if (given) return given;
    return _top ? _top->getBuffer() : nullptr;
}

// An array of ten 2-byte scalars counts 20 bytes at index -1 but 2 bytes at index 3. The index
// only selects the size: _offset must already point at the chosen element. The product is formed
// in 64 bits so that a large array size cannot wrap below the limit.
uint64_t MemberValue::byteCount() const {
    const uint64_t element = getElementSize();
    const bool whole = _member && _member->isArray() && _index < 0;
    const uint64_t n = whole ? element * _member->arraySize : element;
    return n > Member::kMaxValueBytes ? 0 : n;
}

// Copies bytes in buffer order without adjusting endianess. The buffer must hold the complete
// member even when dst is smaller; otherwise dst is left untouched and the result is ST_Short.
int32_t MemberValue::getValue(void* dst, uint32_t dstSize, const Buffer* buffer) const {
    if (!isValid()) return ST_Invalid;
    const Buffer* buf = readBuffer(buffer);
    if (!buf) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[MemberValue::getValue] no top value object\n");
        return ST_Invalid;
    }
    if (dstSize == 0 || !dst) return ST_Invalid;
    const uint64_t n = byteCount();
    if (n == 0) return ST_Invalid;
    if (static_cast<uint64_t>(_offset) + n > buf->getSize()) return ST_Short;
    int32_t status = ST_Ok;
    // A whole array may be cut to a smaller dst with ST_Ok, but a larger dst gives ST_Size. For a
    // single element any difference is ST_Changed: a 4-byte number read into 8 bytes fills the
    // first four and leaves the rest zero.
    if (n != dstSize) status = (_member->isArray() && _index < 0) ? (n < dstSize ? ST_Size : ST_Ok) : ST_Changed;
    if (n < dstSize) std::memset(dst, 0, dstSize);
    std::memcpy(dst, buf->getData() + _offset, n < dstSize ? n : dstSize);
    return status;
}

// The counterpart of the raw getValue, also without byte swapping. All checks come before the
// buffer is resized, so a refused write leaves it unchanged.
int32_t MemberValue::setValue(const void* src, uint32_t srcSize, Buffer* buffer) const {
    Buffer* buf = writeBuffer(buffer);
    if (!buf) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[MemberValue::setValue] no buffer\n");
        return ST_Invalid;
    }
    if (!isValid()) return ST_Invalid;
    const uint64_t n = byteCount();
    if (n == 0) return ST_Invalid;
    // Values never grow past the largest type; an offset from outside cannot blow the buffer up.
    if (static_cast<uint64_t>(_offset) + n > Member::kMaxValueBytes) return ST_Invalid;
    if (_offset + n > buf->getSize()) buf->setSize(static_cast<uint32_t>(_offset + n));
    int32_t status = ST_Ok;
    // Mirrors getValue: a source longer than the whole array is cut with ST_Ok, while a shorter
    // one gives ST_Size and leaves zeros behind its bytes.
    if (n != srcSize) status = (_member->isArray() && _index < 0) ? (n < srcSize ? ST_Ok : ST_Size) : ST_Changed;
    unsigned char* at = buf->getData() + _offset;
    // Clearing first keeps old bytes from surviving behind a short source. A null src with size 0
    // therefore zeroes the member.
    if (n > srcSize) std::memset(at, 0, n);
    if (src) std::memcpy(at, src, n < srcSize ? n : srcSize);
    return status;
}

std::string MemberValue::getRawHex(const Buffer* buffer, int32_t count) const {
    if (!isValid() || _member->kind != Member::K_Scalar || !_member->isArray()) return std::string();
    if (getElementSize() != 1) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[MemberValue::getRawHex] invalid type size %ld: %s\n", static_cast<long>(getElementSize()),
                          getPath().c_str());
        return std::string();
    }
    const Buffer* buf = readBuffer(buffer);
    if (!buf) return std::string();
    uint64_t n = count < 0 ? _member->arraySize : static_cast<uint64_t>(count);
    if (n > Member::kMaxValueBytes) n = Member::kMaxValueBytes;
    Buffer bytes(static_cast<unsigned int>(n));
    // An offset at or past the end yields 0 instead of letting the unsigned subtraction wrap to a
    // huge count.
    const uint64_t avail = buf->getSize() > static_cast<uint64_t>(_offset) ? buf->getSize() - _offset : 0;
    const uint64_t copy = n < avail ? n : avail;
    if (copy) std::memcpy(bytes.getData(), buf->getData() + _offset, copy);
    std::string text;
    util::BinaryUtils::bufferToString(text, bytes);
    return text;
}

int32_t MemberValue::setRawHex(const std::string& text, Buffer* buffer) const {
    if (!isValid() || _member->kind != Member::K_Scalar || !_member->isArray()) return ST_Invalid;
    return setRawHex(text, buffer, _member->arraySize);
}

int32_t MemberValue::setRawHex(const std::string& text, Buffer* buffer, uint32_t count) const {
    if (!isValid() || _member->kind != Member::K_Scalar || !_member->isArray()) return ST_Invalid;
    if (getElementSize() != 1) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[MemberValue::setRawHex] invalid type size %ld: %s\n", static_cast<long>(getElementSize()),
                          getPath().c_str());
        return ST_Invalid;
    }
    // The count is held to the array size so that the write cannot run into the bytes that follow
    // the member.
    if (count > _member->arraySize) count = _member->arraySize;
    Buffer bytes;
    util::BinaryUtils::stringToBuffer(bytes, text, 0);
    // A full count on a whole-array cursor matches byteCount, so setValue can take over the range
    // check, the growing and the copy.
    if (count == _member->arraySize) {
        bytes.setSize(count);
        return setValue(bytes.getData(), count, buffer);
    }
    // A counted dynamic array: only its counted bytes belong to the value.
    Buffer* buf = writeBuffer(buffer);
    if (!buf) return ST_Invalid;
    if (static_cast<uint64_t>(_offset) + count > Member::kMaxValueBytes) return ST_Invalid;
    // Brings the parsed bytes to exactly count, whatever the length of the text, so the copy below
    // does not read past them.
    bytes.setSize(count);
    if (_offset + count > buf->getSize()) buf->setSize(_offset + count);
    if (count) std::memcpy(buf->getData() + _offset, bytes.getData(), count);
    return ST_Ok;
}

std::string MemberValue::getString(const Buffer* buffer, int32_t encoding) const {
    if (!isValid() || _member->kind != Member::K_Scalar) return std::string();
    const Buffer* buf = readBuffer(buffer);
    if (!buf) return std::string();
    uint64_t n = static_cast<uint64_t>(getElementSize()) * (_member->isArray() ? _member->arraySize : 1);
    if (n > Member::kMaxValueBytes) n = Member::kMaxValueBytes;
    // The two extra zero bytes guarantee an end even when the text fills the member. Bytes that
    // the buffer lacks stay zero as well, so a short buffer gives a shorter text rather than an
    // error.
    std::string bytes(static_cast<size_t>(n) + 2, '\0');
    const uint64_t avail = buf->getSize() > static_cast<uint64_t>(_offset) ? buf->getSize() - _offset : 0;
    const uint64_t copy = n < avail ? n : avail;
    if (copy) std::memcpy(&bytes[0], buf->getData() + _offset, copy);
    if (encoding == base::CE_Utf16) {
        std::u16string units;
        // The condition amounts to i < n. With an odd n of 5 the last unit starts at byte 4 and
        // takes its second half from the padding. Units are read in host byte order, whatever
        // _endianess says.
        for (size_t i = 0; i + 1 < n + 1; i += 2) {
            char16_t u;
            std::memcpy(&u, &bytes[i], 2);
            if (u == 0) break;
            units.push_back(u);
        }
        return CharEncoder::convertUtf16toUtf8(units);
    }
    // Going through c_str cuts the text at its first zero byte before the conversion.
    const std::string raw(bytes.c_str());
    return CharEncoder::convertToUtf8(raw, static_cast<CharEncoding>(encoding));
}

int32_t MemberValue::setString(const std::string& text, Buffer* buffer, int32_t encoding) const {
    if (!isValid() || _member->kind != Member::K_Scalar) return ST_Invalid;
    Buffer* buf = writeBuffer(buffer);
    if (!buf) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[MemberValue::setValue] no buffer\n");
        return ST_Invalid;
    }
    std::string data;
    if (encoding == base::CE_Utf16) {
        const std::u16string units = CharEncoder::convertUtf8toUtf16_16(text);
        // Units are stored in host byte order, matching what getString reads back.
        data.resize(units.size() * 2);
        if (!units.empty()) std::memcpy(&data[0], units.data(), data.size());
    } else {
        data = CharEncoder::convertToEncoding(text, static_cast<CharEncoding>(encoding));
    }
    const uint64_t n = static_cast<uint64_t>(getElementSize()) * (_member->isArray() ? _member->arraySize : 1);
    if (n == 0 || static_cast<uint64_t>(_offset) + n > Member::kMaxValueBytes) return ST_Invalid;
    int32_t status = ST_Ok;
    // The limit is counted in encoded bytes, not characters: five single-byte characters for a
    // 4-byte array keep the first four and report ST_Size.
    if (data.size() > n) {
        data.resize(static_cast<size_t>(n));
        status = _member->isArray() ? ST_Size : ST_Changed;
    }
    // Filling up with zeros removes the tail of a longer earlier text. A text that takes all n
    // bytes is stored without a terminator, which getString allows for.
    data.resize(static_cast<size_t>(n), '\0');
    if (_offset + n > buf->getSize()) buf->setSize(static_cast<uint32_t>(_offset + n));
    std::memcpy(buf->getData() + _offset, data.data(), static_cast<size_t>(n));
    return status;
}

// Sets out to zero before any check, so the getters that drop the status return 0 on failure. With
// ST_Changed or ST_Sign, out does hold the converted value.
template <typename T>
int32_t MemberValue::readTyped(const Buffer* buffer, T& out) const {
    out = T();
    const int32_t code = getRawCode();
    if (!isValid() || code < 1 || code > 10) return ST_Invalid;
    const uint32_t n = NcTyped::ncTypeSize(code);
    const Buffer* buf = readBuffer(buffer);
    if (!buf) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[MemberValue::getValue] no top value object\n");
        return ST_Invalid;
    }
    if (static_cast<uint64_t>(_offset) + n > buf->getSize()) return ST_Short;
    const unsigned char* at = buf->getData() + _offset;
    // Single bytes have no order, so reversal matters only from two bytes up.
    const bool reverse = n > 1 && _endianess != Packet::getHostByteOrder();
    return withRawType<T>(code, [&](auto r) -> int32_t {
        using R = decltype(r);
        const R raw = fromBytes<R>(at, reverse);
        out = numCast<T>(raw);
        // Converting back exposes what a narrower T lost: a raw uint16_t 300 read as uint8_t gives
        // 44, and 44 is not 300. The negated == also reports NaN as changed, since NaN equals
        // nothing.
        if (sizeof(T) < sizeof(R)) {
            const R back = numCast<R>(out);
            if (!(back == raw)) return ST_Changed;
        }
        // The sign tests cover values whose bits fit but whose meaning differs: raw int8_t -1 read
        // as uint8_t gives 255, and raw uint8_t 200 read as int8_t gives -56. A wider signed T
        // holds the unsigned value as it is, hence the test for equal sizes.
        if (isNegative(raw) && std::is_unsigned_v<T>) return ST_Sign;
        if (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) == sizeof(R) && aboveSignedMax<R, T>(raw))
            return ST_Sign;
        return ST_Ok;
    });
}

// Converts v to the type that the member's own limit check takes. A missing member and kinds
// without such a check here, enumerations among them, pass.
template <typename T>
bool MemberValue::rangeCheck(T v) const {
    if (!_member) return true;
    switch (_member->kind) {
    case Member::K_Scalar: return static_cast<const MemScalar*>(_member)->inLimits(numCast<int64_t>(v));
    case Member::K_Float: return static_cast<const MemFloat*>(_member)->inLimits(static_cast<double>(v));
    case Member::K_Bitfield: return static_cast<const MemBitfield*>(_member)->inLimits(numCast<int16_t>(v));
    default: return true;
    }
}

// Converts, stores and only then judges the value, so ST_Changed and ST_Sign mean that the
// converted number is already in the buffer.
template <typename T>
int32_t MemberValue::writeTyped(T value, Buffer* buffer) const {
    const int32_t code = getRawCode();
    if (!isValid() || code < 1 || code > 10) return ST_Invalid;
    Buffer* buf = writeBuffer(buffer);
    if (!buf) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[MemberValue::setValue] no buffer\n");
        return ST_Invalid;
    }
    const uint32_t n = NcTyped::ncTypeSize(code);
    const bool reverse = n > 1 && _endianess != Packet::getHostByteOrder();
    return withRawType<T>(code, [&](auto r) -> int32_t {
        using R = decltype(r);
        const R stored = numCast<R>(value);
        // Eight bytes hold the largest raw type, double.
        unsigned char bytes[8];
        toBytes(stored, bytes, reverse);
        // Written through a one-element cursor, so a whole-array cursor writes its first element.
        int32_t status;
        if (_member && _member->isArray() && _index < 0) {
            // The copy keeps the offset, and index 0 reduces byteCount to one element; without it
            // setValue would take the bytes as a short array and zero all other elements.
            MemberValue element(*this);
            element._index = 0;
            status = element.setValue(bytes, sizeof(R), buf);
        } else {
            status = setValue(bytes, sizeof(R), buf);
        }
        if (status != ST_Ok) return status;
        // Being out of range is only logged, and only when the manager asks for warnings; the
        // stored value and the status stay the same.
        if (_manager && _manager->isShowWarnings() && Logger::isEnabled(Logger::WARN) && !rangeCheck(stored))
            Logger::warning("[varkind] value out of range for %s: [%f][%lld]\n", getPath().c_str(),
                            static_cast<double>(value), static_cast<long long>(numCast<int64_t>(value)));
        // An int16_t 300 written to a uint8_t member is stored as 44, which does not convert back
        // to 300 and so gives ST_Changed.
        if (sizeof(R) < sizeof(T)) {
            const T back = numCast<T>(stored);
            if (!(back == value)) return ST_Changed;
            if constexpr (std::is_floating_point_v<T> && std::is_integral_v<R>) {
                if (value > static_cast<T>(std::numeric_limits<R>::max()) ||
                    value < static_cast<T>(std::numeric_limits<R>::min()))
                    return ST_Changed;
            }
        }
        // Writing int8_t -1 to a uint16_t member stores 65535 and reports ST_Sign. For a narrower
        // raw type the comparison above has already answered ST_Changed.
        if (isNegative(value) && std::is_unsigned_v<R> && sizeof(R) >= sizeof(T)) return ST_Sign;
        if (std::is_integral_v<R> && std::is_signed_v<R> && sizeof(R) == sizeof(T) && aboveSignedMax<T, R>(value))
            return ST_Sign;
        return ST_Ok;
    });
}

// The templates are defined in this source file, so callers elsewhere reach them through these
// overloads. A further number type needs a line in the list below and matching declarations in the
// class.
#define VARKIND_TYPED(T)                                                                                   \
    int32_t MemberValue::getValue(const Buffer* buffer, T& out) const { return readTyped<T>(buffer, out); } \
    int32_t MemberValue::setValue(T value, Buffer* buffer) const { return writeTyped<T>(value, buffer); }   \
    bool MemberValue::isInRange(T v) const { return rangeCheck<T>(v); }
VARKIND_TYPED(int8_t)
VARKIND_TYPED(uint8_t)
VARKIND_TYPED(int16_t)
VARKIND_TYPED(uint16_t)
VARKIND_TYPED(int32_t)
VARKIND_TYPED(uint32_t)
VARKIND_TYPED(float)
VARKIND_TYPED(double)
#undef VARKIND_TYPED

#define VARKIND_GETTER(Name, T)                      \
    T MemberValue::Name(const Buffer* buffer) const { \
        T v = T();                                    \
        (void)readTyped<T>(buffer, v);                \
        return v;                                     \
    }
VARKIND_GETTER(getInt8, int8_t)
VARKIND_GETTER(getUint8, uint8_t)
VARKIND_GETTER(getInt16, int16_t)
VARKIND_GETTER(getUint16, uint16_t)
VARKIND_GETTER(getInt32, int32_t)
VARKIND_GETTER(getUint32, uint32_t)
VARKIND_GETTER(getFloat, float)
VARKIND_GETTER(getDouble, double)
#undef VARKIND_GETTER

uint8_t MemberValue::getBits(const Buffer* buffer) const {
    // A whole-array cursor names no single field, so an index is required here, unlike in
    // writeTyped, which falls back to the first element.
    if (!isValid() || _member->kind != Member::K_Bitfield) return 0;
    if (_member->isArray() && _index < 0) return 0;
    const auto* field = static_cast<const MemBitfield*>(_member);
    // A field that does not lie inside its byte would shift by a negative count.
    if (!field->isWellFormed()) return 0;
    const Buffer* buf = readBuffer(buffer);
    if (!buf || static_cast<uint64_t>(_offset) + 1 > buf->getSize()) return 0;
    const uint8_t byte = buf->getData()[_offset];
    // The field offset counts from the most significant bit. For byte 0xB4 with offset 1 and width
    // 3, the shift is 8 - 1 - 3 = 4, which leaves 0xB, and mask 7 gives 3.
    const unsigned mask = (1u << field->width) - 1u;
    return static_cast<uint8_t>((byte >> (8 - field->offset - field->width)) & mask);
}

int32_t MemberValue::setBits(uint8_t value, Buffer* buffer) const {
    if (!isValid() || _member->kind != Member::K_Bitfield) return ST_Invalid;
    if (_member->isArray() && _index < 0) return ST_Invalid;
    const auto* field = static_cast<const MemBitfield*>(_member);
    if (!field->isWellFormed()) return ST_Invalid;
    // A signed field expects value sign-extended to 8 bits: 0xFF is checked as -1, whereas 0x07 is
    // checked as 7 even in a 3-bit field. The limits are tested before the buffer is touched.
    const int16_t v = field->isSigned ? static_cast<int16_t>(static_cast<int8_t>(value)) : static_cast<int16_t>(value);
    if (!field->inLimits(v)) return ST_Short;
    Buffer* buf = writeBuffer(buffer);
    if (!buf) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[MemberValue::setValue] no buffer\n");
        return ST_Invalid;
    }
    if (static_cast<uint64_t>(_offset) + 1 > Member::kMaxValueBytes) return ST_Invalid;
    if (static_cast<uint32_t>(_offset) + 1 > buf->getSize()) buf->setSize(static_cast<uint32_t>(_offset) + 1);
    const unsigned s = 8u - field->offset - field->width;
    const unsigned mask = ((1u << field->width) - 1u) << s;
    // The reference is taken after the resize so that it refers to the buffer's current data.
    unsigned char& byte = buf->getData()[_offset];
    // Neighbouring bits of the byte are kept. Writing 5 at offset 1, width 3 into 0xB4 uses shift
    // 4 and mask 0x70: 0x84 remains, 0x50 is added and the result is 0xD4.
    byte = static_cast<unsigned char>((byte & ~mask) | ((static_cast<unsigned>(value) << s) & mask));
    return ST_Ok;
}

// --- Value -------------------------------------------------------------------

Value::Value(TypeManager* manager, const VarType* varType, Buffer* buffer, base::Endianess endianess)
    : MemberValue(manager, endianess, this, varType ? varType->root : nullptr, {}, 0, -1),
      _varType(varType),
      _buffer(buffer) {}

// The copied base still has _top pointing at other; without resetting it, the copy would use
// other's buffer and dangle once other is gone.
Value::Value(const Value& other) : MemberValue(other), _varType(other._varType), _buffer(other._buffer) { _top = this; }

Value& Value::operator=(const Value& other) {
    MemberValue::operator=(other);
    _varType = other._varType;
    _buffer = other._buffer;
    // Needed for the same reason as in the copy constructor, because the base assignment above has
    // just overwritten _top.
    _top = this;
    return *this;
}

}  // namespace tesk::varkind
