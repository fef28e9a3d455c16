#pragma once
#include <cstdint>
#include <string>

#include "tesk/base/ProgId.h"

namespace tesk::varkind {

// Kind of a LON type resource.
enum ResourceType : int32_t {
    RT_Invalid = 0,
    RT_Enum = 1,
    RT_Nv = 2,
    RT_Cp = 3,
    RT_Fp = 4,
    RT_Basic = 5
};

// "invalid", "enum", "nv", "cp", "fp", "basic"; the empty text for any other value.
const std::string& resourceTypeName(ResourceType type);

// Number of a Neuron C base-type name ("unsigned char" 1 .. "double float" 10), 0 when unknown.
int ncTypeFromName(const std::string& name);

// Names one LON type: its resource kind, the program id and scope of the resource set that
// defines it, and its id (the LonFormatId without its four type letters). A plain value.
class TypeId {
public:
    enum Scope : int32_t {
        Scope_0 = 0,
        Scope_1 = 1,
        Scope_2 = 2,
        Scope_3 = 3,
        Scope_4 = 4,
        Scope_5 = 5,
        Scope_6 = 6,
        Scope_Invalid = 7
    };

    static const TypeId None;
    static const std::string StdPrefix;  // "0000000000000000-0"
    static const std::string StdProgId;  // "0000000000000000"
    static const std::string GenericNvType;  // "_xxx"
    // Row n is ANDed byte by byte with the program id of a scope-n type.
    static const unsigned char ScopeMask[7][8];

    TypeId() = default;
    TypeId(const TypeId&) = default;
    TypeId(TypeId&&) = default;
    TypeId& operator=(const TypeId&) = default;
    TypeId& operator=(TypeId&&) = default;
    // Sets type and id, then setPrefix(prefix).
    TypeId(ResourceType type, const std::string& id, const std::string& prefix);

    ResourceType getType() const { return _type; }
    void setType(ResourceType type) { _type = type; }
    const std::string& getId() const { return _id; }
    void setId(const std::string& id) { _id = id; }
    const base::ProgId& getProgId() const { return _progId; }
    bool getHasPrefix() const { return _hasPrefix; }

    // Program id from the first 16 characters and the scope from the 18th of a prefix text;
    // the empty text is the standard prefix, a short text leaves the id without prefix.
    void setPrefix(const std::string& prefix);
    // Masked program id, "-", scope; StdPrefix for a zero program id; empty without prefix.
    std::string getPrefix() const;
    // 7 without prefix or with a stored scope outside 0..6, 0 for a zero program id.
    Scope getScope() const;
    // Stores 0..6; other values are refused with a warning.
    void setScope(Scope scope);
    // One scope lower; false at scope 0 and for the invalid scope.
    bool lowerScope();
    // The program id ANDed with the mask row of the stored scope (unmasked for an invalid scope).
    base::ProgId getScopeMaskedProgId() const;

    static Scope numToScope(int8_t number);
    static int8_t scopeToNum(Scope scope);

    // Reads a LonFormatId ("SNVT_temp", "UCPT_x", an enumeration name); false for the empty text.
    bool fromLonFormatId(const std::string& text);
    // Reads "prefix/LonFormatId".
    void fromString(const std::string& text);
    std::string toLonFormatId() const;
    std::string toString() const;
    // "#" + prefix with "[" for "-" + "]." + LonFormatId.
    std::string toLonFormat() const;
    // The text without a leading SNVT/UNVT/SCPT/UCPT/SFPT/UFPT.
    static std::string stripPrefix(const std::string& text);

    bool isGenericNv() const;
    explicit operator bool() const { return _type != RT_Invalid; }
    // Equal kinds, masked program ids, prefix flags, stored scopes and ids.
    bool operator==(const TypeId& other) const;
    bool operator!=(const TypeId& other) const { return !(*this == other); }
    // Map order: kind, unmasked program id, stored scope, id, prefix flag.
    bool operator<(const TypeId& other) const;

private:
    ResourceType _type = RT_Invalid;
    base::ProgId _progId;
    int8_t _scope = 0;
    bool _hasPrefix = true;
    std::string _id;
};

}  // namespace tesk::varkind
