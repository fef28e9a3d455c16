#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "tesk/base/TOrderMap.h"

namespace tesk::base {
class Buffer;
}

namespace tesk::json {

enum JsonType : int {
    JT_Null = 0,
    JT_Boolean = 1,
    JT_Integer = 2,
    JT_Number = 3,
    JT_String = 4,
    JT_Array = 5,
    JT_Object = 6,
    JT_Buffer = 7
};

class ParserImpl;

// The JSON value of the system: a tagged union of eight kinds. Objects keep their members in
// insertion order. Copies are deep; a value owns its whole subtree (strings, elements, members,
// buffers). Accessors never throw on a kind mismatch: const ones log a warning and return a
// neutral result, non-const ones log a warning and switch the value to the kind asked for.
// A tree has no lock: one thread builds, reads or changes it at a time.
class Value {
public:
    // Element pointers are owned by the array; an entry may be empty (null), which reads as
    // null and is written as null.
    using Array = std::vector<Value*>;
    using Object = base::TOrderMap<std::string, Value>;

    // The shared constant null that const accessors return when they find nothing.
    static const Value nullValue;

    // "JT_Null" .. "JT_Buffer", "(undefined)" for any other number.
    static const char* typeName(JsonType type);

    Value() noexcept : _type(JT_Null) {}
    // The empty value of the kind: false, 0, 0.0, "", [], {}, empty buffer.
    explicit Value(JsonType type);
    Value(bool value) : _type(JT_Boolean) { _p.b = value; }
    Value(char value) : _type(JT_Integer) { _p.i = value; }
    Value(signed char value) : _type(JT_Integer) { _p.i = value; }
    Value(unsigned char value) : _type(JT_Integer) { _p.i = value; }
    Value(short value) : _type(JT_Integer) { _p.i = value; }
    Value(unsigned short value) : _type(JT_Integer) { _p.i = value; }
    Value(int value) : _type(JT_Integer) { _p.i = value; }
    Value(unsigned int value) : _type(JT_Integer) { _p.i = value; }
    Value(long value) : _type(JT_Integer) { _p.i = value; }
    Value(long long value) : _type(JT_Integer) { _p.i = value; }
    // Stores the bit pattern unchanged, without a warning.
    Value(unsigned long value) : _type(JT_Integer) { _p.i = static_cast<int64_t>(value); }
    Value(unsigned long long value) : _type(JT_Integer) { _p.i = static_cast<int64_t>(value); }
    // The float widened exactly to double.
    Value(float value) : _type(JT_Number) { _p.d = static_cast<double>(value); }
    Value(double value) : _type(JT_Number) { _p.d = value; }
    // A null pointer gives the empty string.
    Value(const char* value);
    Value(const std::string& value);
    Value(std::string&& value);
    // Copies the buffer.
    Value(const base::Buffer& value);
    // Other pointers must not silently become booleans.
    Value(const void*) = delete;

    Value(const Value& other);
    Value(Value&& other) noexcept;
    ~Value() { _destroy(); }

    // Deep copy; safe when other lies inside this value's own tree.
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    // Exchanges kind and payload without copying.
    void swap(Value& other) noexcept;

    JsonType getType() const { return _type; }
    bool isNull() const { return _type == JT_Null; }
    bool isBoolean() const { return _type == JT_Boolean; }
    bool isInteger() const { return _type == JT_Integer; }
    bool isNumber() const { return _type == JT_Number; }
    bool isString() const { return _type == JT_String; }
    bool isArray() const { return _type == JT_Array; }
    bool isObject() const { return _type == JT_Object; }
    bool isBuffer() const { return _type == JT_Buffer; }

    // Takes the empty value of type when the kind differs; no log.
    void switchType(JsonType type);
    // Drops the payload; the value becomes null.
    void clear();

    // Each setter switches the kind silently when needed, then stores.
    void setValue(bool value);
    void setValue(char value) { _setInteger(value); }
    void setValue(signed char value) { _setInteger(value); }
    void setValue(unsigned char value) { _setInteger(value); }
    void setValue(short value) { _setInteger(value); }
    void setValue(unsigned short value) { _setInteger(value); }
    void setValue(int value) { _setInteger(value); }
    void setValue(unsigned int value) { _setInteger(value); }
    void setValue(long value) { _setInteger(value); }
    void setValue(long long value) { _setInteger(value); }
    // Same bit pattern; a value above INT64_MAX logs "value too big" first.
    void setValue(unsigned long value);
    void setValue(unsigned long long value);
    // Rounded through its "%.7g" text, so 0.1f is stored as the double nearest to 0.1.
    void setValue(float value);
    void setValue(double value);
    void setValue(const std::string& value);
    void setValue(std::string&& value);
    // A null pointer gives the empty string.
    void setValue(const char* value);
    void setValue(const base::Buffer& value);
    void setValue(const void*) = delete;

    // Typed reads; they never change the value. Integral reads of integers keep the low bits
    // of the target width (with a warning when out of range); numbers are truncated toward
    // zero and clamped to the target's range (NaN gives 0).
    bool asBool() const;
    int8_t asInt8() const;
    uint8_t asUint8() const;
    int16_t asInt16() const;
    uint16_t asUint16() const;
    int32_t asInt32() const;
    uint32_t asUint32() const;
    int64_t asInt64() const;
    uint64_t asUint64() const;
    float asFloat() const;
    double asDouble() const;

    // Views of the payload. The non-const forms switch the kind (with a warning unless the
    // value was null); the const forms warn and return a shared empty object, which callers
    // must not change.
    std::string& asString();
    const std::string& asString() const;
    base::Buffer& asBuffer();
    const base::Buffer& asBuffer() const;
    Array& getArray();
    const Array& getArray() const;
    Object& getPropertyMap();
    const Object& getPropertyMap() const;

    // Objects. The non-const operator[] makes the value an object and creates a missing
    // member as null at the end of the member order.
    Value& operator[](const std::string& key);
    const Value& operator[](const std::string& key) const;
    // Pointer to the member, or null when the value is no object or the key is missing; no log.
    const Value* findProperty(const std::string& key) const;
    const Value* getProperty(const std::string& key) const { return findProperty(key); }
    Value* getProperty(const std::string& key) { return const_cast<Value*>(findProperty(key)); }
    bool hasProperty(const std::string& key) const { return findProperty(key) != nullptr; }
    // A string member's text, another member's compact JSON text, or the default when missing.
    std::string getPropertyAsString(const std::string& key, const std::string& defaultValue) const;
    std::string getPropertyAsString(const std::string& key) const;
    bool removeProperty(const std::string& key);

    // Arrays. The non-const operator[] makes the value an array, grows it to index + 1 entries
    // (new ones empty) and fills an empty entry at index with null.
    Value& operator[](uint32_t index);
    const Value& operator[](uint32_t index) const;
    // Adds a copy (or the moved value) at the end and returns it.
    Value& append(const Value& value);
    Value& append(Value&& value);
    // Growing adds empty entries, shrinking deletes elements from size on.
    void resize(uint32_t size);
    // Deletes the element and closes the gap; false when there is none.
    bool remove(uint32_t index);

    // Entries of an array, members of an object, 0 for every other kind.
    uint32_t getSize() const;
    // True for every value but an array or object with at least one entry.
    bool isEmpty() const;

    // Deep equality: kinds must match (1 and 1.0 differ), two NaNs are equal, object member
    // order does not matter.
    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }
    // Strict total order for sorting: by kind first, then by content.
    bool operator<(const Value& other) const;

    // A string is read as hex text into a buffer; a buffer stays as it is; any other kind
    // becomes an empty buffer.
    void convertToBuffer();

    // JSON text: indent 0 gives compact text, n one element per line indented n blanks a level.
    std::string stringify(uint16_t indent = 0) const;
    // Replaces text with the JSON text of the value.
    void stringify(std::string& text, uint16_t indent) const;
    std::ostream& stream(std::ostream& out, uint16_t indent = 0) const;

private:
    friend class ParserImpl;
    friend class Writer;

    void _initVariant(JsonType type);
    void _destroy() noexcept;
    void _moveFrom(Value& other) noexcept;
    void _copyScalar(const Value& other) noexcept;
    void _setInteger(int64_t value);
    void _switchTo(JsonType type, const char* warningFormat);
    template <typename T>
    T _asIntegral() const;

    JsonType _type;
    union Payload {
        Payload() {}
        ~Payload() {}
        bool b;
        int64_t i;
        double d;
        std::string s;
        Array a;
        Object* o;
        base::Buffer* buf;
    } _p;
};

// Deletes the value the pointer holds, if any, and clears the pointer.
void deleteValue(Value*& value);
// True when both are null or both are set and equal.
bool equalsOptional(const Value* a, const Value* b);

inline void swap(Value& a, Value& b) noexcept { a.swap(b); }

}  // namespace tesk::json
