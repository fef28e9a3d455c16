#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tesk/base/Endianess.h"

namespace tesk::varkind {

class TypeManager;
class VarType;

// One node of the member tree that lays out the raw bytes of a value. A tree is owned by its
// VarType, an aggregate owns its children; clone makes a deep copy.
class Member {
public:
    enum Kind : int32_t {
        K_Invalid = 0,
        K_Ref = 1,
        K_Float = 2,
        K_Scalar = 3,
        K_Bitfield = 4,
        K_Enum = 5,
        K_Aggregate = 6
    };

    // Bounds of one walk; resource files and raw values from outside cannot push past them.
    static constexpr uint16_t kMaxDepth = 64;
    static constexpr uint32_t kMaxVisits = 1u << 20;
    static constexpr uint32_t kMaxValueBytes = 65535;

    // One open union of a walk.
    struct UnionFrame {
        uint32_t start = 0;
        uint32_t maxSize = 0;
        uint32_t memberCount = 0;
    };

    // The state of one walk over a tree.
    class Context {
    public:
        Context(TypeManager* manager, base::Endianess endianess, bool allowSeveralUnionMembers)
            : manager(manager), endianess(endianess), allowSeveralUnionMembers(allowSeveralUnionMembers) {}

        // The state of a new walk, keeping the memory of the containers for reuse.
        void reset(TypeManager* newManager, base::Endianess newEndianess, bool newAllowSeveralUnionMembers) {
            manager = newManager;
            endianess = newEndianess;
            varType = nullptr;
            refTarget = nullptr;
            pendingName = nullptr;
            depth = 0;
            index = -1;
            bytePos = 0;
            bitOffset = 0;
            arraySize = -1;
            stop = false;
            skipChildren = false;
            unionFrames.clear();
            unionField.clear();
            aggregates.clear();
            charEncoding = -1;
            allowSeveralUnionMembers = newAllowSeveralUnionMembers;
            visits = 0;
            refNesting = 0;
            elementCount = 0;
            countNoted = false;
        }

        TypeManager* manager;
        base::Endianess endianess;
        const VarType* varType = nullptr;
        const VarType* refTarget = nullptr;
        const std::string* pendingName = nullptr;
        uint16_t depth = 0;
        int32_t index = -1;
        uint32_t bytePos = 0;
        uint8_t bitOffset = 0;
        int32_t arraySize = -1;
        bool stop = false;
        bool skipChildren = false;
        std::vector<UnionFrame> unionFrames;
        std::string unionField;
        std::vector<const Member*> aggregates;
        int32_t charEncoding = -1;
        bool allowSeveralUnionMembers;
        // Members visited so far (the walk's work bound) and the aggregates and references
        // open in a bit count (its recursion bound, also for types that contain each other).
        uint32_t visits = 0;
        uint16_t refNesting = 0;
        // Elements the walk visits of the array whose head is being visited.
        uint32_t elementCount = 0;
        // A bit count met something it logs or could not count (an unresolved reference, a
        // dynamic array, nesting too deep): counting again may tell more, or log again.
        bool countNoted = false;
    };

    using Callback = std::function<bool(Context&, const Member&)>;

    explicit Member(Kind kind) : kind(kind) {}
    virtual ~Member() = default;
    Member& operator=(const Member&) = delete;

    // A new member of the same class; aggregates copy their children.
    virtual Member* clone() const = 0;
    // Visits this member once (one element of an array).
    virtual bool traverseMember(Context& context, const Callback& onMember, const Callback& onStructEnd) const = 0;
    // The member that a dotted path names below this one, or null.
    virtual Member* findMemberAtPath(TypeManager* manager, const std::string& path);
    // Width of one element in bits.
    virtual uint32_t getElementBitCount(Context& context) const = 0;

    // Visits the member with all its array elements.
    bool traverse(Context& context, const Callback& onMember, const Callback& onStructEnd) const;
    // The same with a fresh context that allows several union members.
    bool traverse(TypeManager* manager, base::Endianess endianess, const Callback& onMember,
                  const Callback& onStructEnd) const;
    // Element width times array size (the declared size for a dynamic array).
    uint32_t getBitCount(Context& context) const;
    // Elements a walk visits with this context.
    uint32_t getEffectiveArraySize(Context& context) const;
    static const char* getKindName(Kind kind);
    // The innermost open aggregate of the walk is a union.
    static bool isInUnion(const Context& context);
    // The member after name in the innermost open structure; null inside a union.
    static Member* getNextSiblingInAggregate(const Context& context, const std::string& name);
    const char* getKindName() const { return getKindName(kind); }

    void setProgName(const std::string& name, const VarType* owner);
    bool isArray() const { return arraySize != 0; }
    bool isDynamicArray() const { return arraySize != 0 && arraySize > arrayMinSize; }
    bool isByteArray() const;

    Kind getKind() const { return kind; }
    const std::string& getProgName() const { return progName; }
    uint32_t getArraySize() const { return arraySize; }
    uint32_t getArrayMinSize() const { return arrayMinSize; }
    const std::string& getUnit() const { return unit; }

    Kind kind;
    uint32_t arrayMinSize = 0xFFFFFFFFu;
    uint32_t arraySize = 0;
    std::string unit;
    std::string progName;
    bool isCharSet = false;

protected:
    // The path search below start through aggregates and references.
    static Member* findPath(Member* start, TypeManager* manager, const std::string& path);
    // Copies the fields that every clone keeps (not the unit).
    Member(const Member& other);
    // Bit count without the dynamic-array notice, saturated instead of wrapped.
    uint64_t staticBitCount(Context& context) const;
    friend class MemAggregate;
    friend class MemRef;
};

}  // namespace tesk::varkind
