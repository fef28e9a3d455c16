/*
 * Holds what all kinds of member share: names, array sizes, bit counts and the walk over array
 * elements. traverse visits the head of an array first and then calls the virtual traverseMember
 * for each element, which may lead back into traverse for nested members. Callbacks steer the walk
 * through the context, whose position, depth and flags are shared by all levels.
 */
#include "varkind/Member.h"

#include <algorithm>
#include <limits>

#include "tesk/base/Logger.h"
#include "varkind/MemScalar.h"
#include "varkind/TypeManager.h"
#include "varkind/VarType.h"

namespace tesk::varkind {

using tesk::base::Logger;

// isCharSet is copied because working it out again would need the owner, which a clone does not
// know.
Member::Member(const Member& other)
    : kind(other.kind),
      arrayMinSize(other.arrayMinSize),
      arraySize(other.arraySize),
      progName(other.progName),
      isCharSet(other.isCharSet) {}

const char* Member::getKindName(Kind kind) {
    static const char* const names[] = {"Invalid", "Ref", "Float", "Scalar", "Bitfield", "Enum", "Aggregate"};
    if (kind < K_Invalid || kind > K_Aggregate) return "(unknown)";
    return names[kind];
}

// The flag is worked out only here, so the owner's typeId has to be set before the call; without
// an owner it is false.
void Member::setProgName(const std::string& name, const VarType* owner) {
    progName = name;
    isCharSet = name == "char_set" && owner &&
                (owner->typeId.getScope() != TypeId::Scope_0 || owner->typeId.getId() == "_str_int");
}

bool Member::isByteArray() const {
    if (!isArray() || kind != K_Scalar) return false;
    // True for codes 1 to 4, the ones whose size is one byte. The cast relies on the kind test
    // above.
    return NcTyped::ncTypeSize(static_cast<const MemScalar*>(this)->ncType) == 1;
}

// The end of a path search at a member without children: the path must be used up by now.
Member* Member::findMemberAtPath(TypeManager*, const std::string& path) {
    if (path.empty()) return this;
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("[findMemberAtPath] failed: progName='%s' path='%s'\n", progName.c_str(), path.c_str());
    return nullptr;
}

// With a minimum of 2 and a declared size of 10, a context count of 5 gives 5, 12 gives 10, and 1
// stays 1 with a warning; without a count the result is 10.
uint32_t Member::getEffectiveArraySize(Context& context) const {
    if (!isArray()) return 1;
    if (!isDynamicArray()) return arraySize;
    if (!context.manager || !context.manager->getUseDynamicArrays()) return arraySize;
    if (context.arraySize >= 0) {
        uint32_t count = static_cast<uint32_t>(context.arraySize);
        if (count < arrayMinSize && Logger::isEnabled(Logger::WARN))
            Logger::warning("Member::getEffectiveArraySize failed because %ld is below array-min-size of %ld\n",
                            static_cast<long>(count), static_cast<long>(arrayMinSize));
        // A count from outside never walks past the declared elements.
        if (count > arraySize) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("Member::getEffectiveArraySize: count %ld above array-size of %ld, using array-size\n",
                                static_cast<long>(count), static_cast<long>(arraySize));
            count = arraySize;
        }
        return count;
    }
    if (Logger::isEnabled(Logger::WARN)) Logger::warning("Member::getEffectiveArraySize failed, no arraySize in context\n");
    return arraySize;
}

uint64_t Member::staticBitCount(Context& context) const {
    const uint64_t element = getElementBitCount(context);
    const uint64_t count = isArray() ? arraySize : 1;
    // Dividing first finds the overflow: 8 bits times 600000000 elements exceeds 32 bits, so the
    // maximum is returned and the caller's cast to uint32_t loses nothing.
    if (element != 0 && count > std::numeric_limits<uint32_t>::max() / element) return std::numeric_limits<uint32_t>::max();
    return element * count;
}

uint32_t Member::getBitCount(Context& context) const {
    // Noted whatever the log level, so the mark does not depend on logging.
    if (isDynamicArray()) context.countNoted = true;
    if (isDynamicArray() && Logger::isEnabled(Logger::INFO))
        Logger::info(
            "[Member::getBitCount] [%s] cannot correctly determine static bit count of dynamic array, using max "
            "size\n",
            getKindName());
    return static_cast<uint32_t>(staticBitCount(context));
}

bool Member::traverse(Context& context, const Callback& onMember, const Callback& onStructEnd) const {
    // Fixed before the head is visited; a callback that changes context.arraySize at the head no
    // longer alters this loop.
    const uint32_t n = getEffectiveArraySize(context);
    // Tells callbacks that this is an array head or a single member, not an element.
    context.index = -1;
    const uint32_t start = context.bytePos;
    const bool array = isArray();
    if (array) {
        if (++context.visits > kMaxVisits) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[varkind] walk too long at '%s'\n", progName.c_str());
            return false;
        }
        context.elementCount = n;
        if (!onMember(context, *this)) return false;
        if (context.skipChildren) {
            context.skipChildren = false;
            return true;
        }
        if (context.depth >= kMaxDepth) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[varkind] nesting too deep at '%s'\n", progName.c_str());
            return false;
        }
        ++context.depth;
    }
    uint32_t visited = n;
    bool stopped = false;
    for (uint32_t i = 0; i < n; ++i) {
        // Set again on each pass, since nested traversals leave it at -1.
        if (array) context.index = static_cast<int32_t>(i);
        if (!traverseMember(context, onMember, onStructEnd)) return false;
        if (context.stop) {
            stopped = true;
            visited = i + 1;
            break;
        }
    }
    if (array) {
        // The count is used up, so a later dynamic array does not take it over.
        context.arraySize = -1;
        --context.depth;
    }
    if (stopped) {
        // Clearing the flag lets the enclosing traverse go on. The elements not visited are passed
        // over by the average size of those that were: from byte 10, stopping at byte 14 after 2
        // of 5 elements gives size 2 and position 14 + 2 * 3 = 20. visited is at least 1 here, so
        // the division is defined.
        context.stop = false;
        const uint64_t elementSize = (context.bytePos - start) / visited;
        const uint64_t pos = context.bytePos + elementSize * (n - visited);
        context.bytePos = static_cast<uint32_t>(std::min<uint64_t>(pos, std::numeric_limits<uint32_t>::max()));
    }
    context.index = -1;
    return true;
}

bool Member::traverse(TypeManager* manager, base::Endianess endianess, const Callback& onMember,
                      const Callback& onStructEnd) const {
    // arraySize starts at -1, so a dynamic array has its declared size unless an earlier callback
    // supplies a count.
    Context context(manager, endianess, true);
    return traverse(context, onMember, onStructEnd);
}

}  // namespace tesk::varkind
