#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tesk/base/Buffer.h"
#include "tesk/base/Endianess.h"

namespace tesk::varkind {

class Member;
class TypeManager;
class Value;

// A cursor on one member at one byte offset of a raw value: raw copy in and out, the typed
// number access with its status codes, bit fields, byte arrays as hex and character arrays
// as text. It owns none of the member, manager or buffer. Operations given no buffer use the
// top value's buffer.
class MemberValue {
public:
    enum Status : int32_t {
        ST_Ok = 0,
        ST_Short = 1,    // buffer too short (reads); bit field value outside its limits (writes)
        ST_Changed = 2,  // value changed on the way, or a single element of another size
        ST_Sign = 3,     // sign reinterpreted
        ST_Size = 4,     // whole array or text shorter or longer than the room
        ST_Invalid = 5
    };

    MemberValue(TypeManager* manager, base::Endianess endianess, Value* top, const Member* member,
                const std::vector<std::string>& pathParts, int32_t offset, int32_t index);
    // Without path parts.
    MemberValue(TypeManager* manager, base::Endianess endianess, Value* top, const Member* member, int32_t offset,
                int32_t index);
    MemberValue(const MemberValue&) = default;
    MemberValue& operator=(const MemberValue&) = default;
    virtual ~MemberValue() = default;

    bool isValid() const { return _manager && _member && _offset >= 0; }
    const Member* getMember() const { return _member; }
    int32_t getOffset() const { return _offset; }
    int32_t getIndex() const { return _index; }

    // Type id and path parts, or the empty text for an invalid cursor.
    std::string getPath() const;
    // Bytes of one element: ncType size for numbers, 1 for bit fields and enumerations.
    uint32_t getElementSize() const;
    // The Neuron C code the typed access dispatches on (3 for bit fields and enumerations).
    int32_t getRawCode() const;

    // Raw copy of the member (the whole array for index -1) into dst.
    int32_t getValue(void* dst, uint32_t dstSize, const base::Buffer* buffer) const;
    // Raw copy from src into the member, growing the buffer when needed.
    int32_t setValue(const void* src, uint32_t srcSize, base::Buffer* buffer) const;

    // count bytes (-1: the array size) as hex text; only for byte arrays.
    std::string getRawHex(const base::Buffer* buffer, int32_t count) const;
    // The hex bytes of the text, cut or zero-padded to the array size.
    int32_t setRawHex(const std::string& text, base::Buffer* buffer) const;
    // Writes only the first count elements' bytes (a counted dynamic array).
    int32_t setRawHex(const std::string& text, base::Buffer* buffer, uint32_t count) const;
    // The member's bytes up to the first zero unit, decoded to UTF-8.
    std::string getString(const base::Buffer* buffer, int32_t encoding) const;
    // The UTF-8 text encoded and zero-padded into the member's bytes (cut when longer: status
    // 4 for an array, 2 for a single member).
    int32_t setString(const std::string& text, base::Buffer* buffer, int32_t encoding) const;

    int32_t getValue(const base::Buffer* buffer, int8_t& out) const;
    int32_t getValue(const base::Buffer* buffer, uint8_t& out) const;
    int32_t getValue(const base::Buffer* buffer, int16_t& out) const;
    int32_t getValue(const base::Buffer* buffer, uint16_t& out) const;
    int32_t getValue(const base::Buffer* buffer, int32_t& out) const;
    int32_t getValue(const base::Buffer* buffer, uint32_t& out) const;
    int32_t getValue(const base::Buffer* buffer, float& out) const;
    int32_t getValue(const base::Buffer* buffer, double& out) const;
    int32_t setValue(int8_t value, base::Buffer* buffer) const;
    int32_t setValue(uint8_t value, base::Buffer* buffer) const;
    int32_t setValue(int16_t value, base::Buffer* buffer) const;
    int32_t setValue(uint16_t value, base::Buffer* buffer) const;
    int32_t setValue(int32_t value, base::Buffer* buffer) const;
    int32_t setValue(uint32_t value, base::Buffer* buffer) const;
    int32_t setValue(float value, base::Buffer* buffer) const;
    int32_t setValue(double value, base::Buffer* buffer) const;

    int8_t getInt8(const base::Buffer* buffer = nullptr) const;
    uint8_t getUint8(const base::Buffer* buffer = nullptr) const;
    int16_t getInt16(const base::Buffer* buffer = nullptr) const;
    uint16_t getUint16(const base::Buffer* buffer = nullptr) const;
    int32_t getInt32(const base::Buffer* buffer = nullptr) const;
    uint32_t getUint32(const base::Buffer* buffer = nullptr) const;
    float getFloat(const base::Buffer* buffer = nullptr) const;
    double getDouble(const base::Buffer* buffer = nullptr) const;

    // The bit field's bits (not sign-extended), 0 on failure.
    uint8_t getBits(const base::Buffer* buffer) const;
    // Writes the low bits of value into the field; 1 when the value is outside its limits.
    int32_t setBits(uint8_t value, base::Buffer* buffer) const;

    // The raw value against the member's limits (the invalid value passes).
    bool isInRange(int8_t v) const;
    bool isInRange(uint8_t v) const;
    bool isInRange(int16_t v) const;
    bool isInRange(uint16_t v) const;
    bool isInRange(int32_t v) const;
    bool isInRange(uint32_t v) const;
    bool isInRange(float v) const;
    bool isInRange(double v) const;

protected:
    // A reference that is no array stands for its type's root.
    void resolveRef();
    const base::Buffer* readBuffer(const base::Buffer* given) const;
    base::Buffer* writeBuffer(base::Buffer* given) const;
    // Bytes of the member (the whole array for index -1); 0 when unknown or oversized.
    uint64_t byteCount() const;

    template <typename T>
    int32_t readTyped(const base::Buffer* buffer, T& out) const;
    template <typename T>
    int32_t writeTyped(T value, base::Buffer* buffer) const;
    template <typename T>
    bool rangeCheck(T v) const;

    TypeManager* _manager;
    base::Endianess _endianess;
    const Member* _member;
    Value* _top;
    int32_t _offset;
    int32_t _index;
    std::vector<std::string> _pathParts;
};

}  // namespace tesk::varkind
