#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tesk/base/Buffer.h"
#include "tesk/base/Endianess.h"
#include "tesk/json/Value.h"
#include "varkind/Member.h"

namespace tesk::varkind {

class MemAggregate;
class MemberValue;
class TypeManager;
class VarType;

// Converts one raw value of a variable type to JSON and back, following the type's member
// tree. Made for one call by the type manager; owns nothing it is given.
class JsonConverter {
public:
    // One JSON value of the raw-to-JSON walk, root first.
    struct StackItem {
        const std::string* name;
        int32_t index;
        json::Value* value;
    };
    // One JSON value of the JSON-to-raw walk; a null value stands for an absent member.
    struct ConstStackItem {
        const std::string* name;
        int32_t index;
        const json::Value* value;
        // For an object: the member after the one its children took last (set on first use).
        json::Value::Object::const_iterator next{};
        bool nextSet = false;
    };

    JsonConverter(TypeManager* manager, const VarType* varType, base::Endianess endianess,
                  bool allowSeveralUnionMembers)
        : _manager(manager),
          _varType(varType),
          _endianess(endianess),
          _allowSeveralUnionMembers(allowSeveralUnionMembers),
          _context(manager, endianess, allowSeveralUnionMembers) {}

    // Readies the converter for another conversion; the stacks keep their memory.
    void reset(TypeManager* manager, const VarType* varType, base::Endianess endianess,
               bool allowSeveralUnionMembers) {
        _manager = manager;
        _varType = varType;
        _endianess = endianess;
        _allowSeveralUnionMembers = allowSeveralUnionMembers;
    }

    // Fills value from the raw bytes; exceptions (when given) receives the out-of-range fields
    // as [{"field", "type"}], or the kind alone for a single number.
    [[nodiscard]] bool convertToJson(const base::Buffer& raw, json::Value& value, json::Value* exceptions);
    // Writes the raw bytes of value into out (cleared first).
    [[nodiscard]] bool convertToRaw(const json::Value& value, base::Buffer& out);

    // The path of the stack: names joined by '/', elements as [i].
    static void stackPath(const std::vector<StackItem>& stack, std::string& out);
    // The union member that a discriminator value selects, or 131072 when it cannot tell.
    static int32_t unionDiscrimToInt(TypeManager* manager, const Member* aggregate, const std::string& discriminator,
                                     const json::Value& value);

private:
    bool toJson(Member::Context& context, const Member& member, const base::Buffer& raw);
    bool toJsonStructEnd(Member::Context& context, const Member& member, const base::Buffer& raw);
    bool toJsonArray(Member::Context& context, const Member& member, json::Value& value, const base::Buffer& raw);
    bool toJsonLeaf(Member::Context& context, const Member& member, json::Value& value, const base::Buffer& raw);
    template <typename T>
    void valueToJson(Member::Context& context, const Member& member, T raw, json::Value& value);
    void addException(const char* kind);

    bool toRaw(Member::Context& context, const Member& member, base::Buffer& out);
    // The member of the object (the value of item) with the name, or null.
    static const json::Value* findMember(ConstStackItem& item, const std::string& name);
    bool toRawStructEnd(Member::Context& context, const Member& member, base::Buffer& out);
    bool toRawLeaf(Member::Context& context, const Member& member, const json::Value* value, base::Buffer& out);
    bool getArray(Member::Context& context, const Member& member, const json::Value* value, base::Buffer& out);
    bool getString(Member::Context& context, const Member& member, const json::Value* value, base::Buffer& out);
    bool getHexString(Member::Context& context, const Member& member, const json::Value* value, base::Buffer& out);
    bool getEnum(Member::Context& context, const Member& member, const json::Value* value, base::Buffer& out);
    template <typename R>
    bool setRawValue(const Member& member, const MemberValue& cursor, const json::Value* value, R& raw);
    bool selectUnionField(Member::Context& context, const MemAggregate& member, const json::Value* value,
                          const json::Value* parent);

    // Whether the type's format shows the member at the dotted path as text (an array with
    // the conversion s, a single member with c).
    bool isTextMember(const std::string& dottedPath, bool arrayHead) const;
    // Whether the type's largest value fits the limit; bytes receives its size and flat
    // whether the walk may be left out (see flatToJson).
    bool withinSizeLimit(Member::Context& context, uint32_t& bytes, bool& flat) const;
    // A structure of single numbers without formats converts member by member, with the
    // leaves the walk would call in the state it would call them in; its trace lines are
    // the walk's own, so tracing takes the walk.
    bool flatToJson(Member::Context& context, const base::Buffer& raw, json::Value& value);
    bool flatToRaw(Member::Context& context, const json::Value& value, base::Buffer& out);

    TypeManager* _manager;
    const VarType* _varType;
    base::Endianess _endianess;
    bool _allowSeveralUnionMembers;
    std::vector<StackItem> _stack;
    std::vector<ConstStackItem> _constStack;
    json::Value _exceptions;
    // The walk's state, reset by every conversion.
    Member::Context _context;
};

}  // namespace tesk::varkind
