/*
 * Handles the members that stand for another type: enumerations, which are leaves of one byte, and
 * references, which continue in the member tree of their target. Counting bits, searching a path
 * and walking a reference each start with resolve and then go on at the root it finds. Types may
 * contain each other, so the count and the walk carry their bounds in the shared context, and
 * resolve detects loops by itself.
 */
#include "varkind/MemRef.h"

#include <set>

#include "tesk/base/Logger.h"
#include "varkind/EnumType.h"
#include "varkind/MemEnum.h"
#include "varkind/TypeManager.h"
#include "varkind/VarType.h"

namespace tesk::varkind {

using tesk::base::Logger;

namespace detail {
// Defined in MemNumeric.cpp beside the leaf step it shares with scalars and floats; the parameters
// must stay the same in both places or the link fails.
bool visitEnumLeaf(Member::Context& context, const Member& member, const Member::Callback& onMember);
}

// --- MemEnum -----------------------------------------------------------------

Member* MemEnum::clone() const { return new MemEnum(*this); }

// Must agree with the single byte that visitEnumLeaf passes over, or counted and walked sizes
// drift apart.
uint32_t MemEnum::getElementBitCount(Context&) const { return 8; }

bool MemEnum::traverseMember(Context& context, const Callback& onMember, const Callback&) const {
    return detail::visitEnumLeaf(context, *this, onMember);
}

const EnumType* MemEnum::resolveEnum(TypeManager* manager) const {
    const AbstractType* type = manager ? manager->getType(typeId) : nullptr;
    if (!type) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[varkind] could not resolve enum %s\n", typeId.toString().c_str());
        return nullptr;
    }
    // A type that is found but is no EnumType also gives null, without a log line.
    return dynamic_cast<const EnumType*>(type);
}

// --- MemRef ------------------------------------------------------------------

Member* MemRef::clone() const { return new MemRef(*this); }

const VarType* MemRef::resolve(TypeManager* manager) const {
    const AbstractType* t = manager ? manager->getType(typeId) : nullptr;
    // Holds the types already passed in this chain: with A referring to B and B to A, the third
    // lookup yields A again and ends the loop.
    std::set<const AbstractType*> seen;
    for (;;) {
        if (!t) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[varkind] could not resolve ref %s\n", typeId.toString().c_str());
            return nullptr;
        }
        if (!seen.insert(t).second) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[varkind] cyclic reference %s\n", typeId.toString().c_str());
            return nullptr;
        }
        const auto* vt = dynamic_cast<const VarType*>(t);
        if (!vt) return nullptr;
        // A type without a root is returned as it is, so callers have to test root themselves.
        if (!vt->root || vt->root->kind != K_Ref) return vt;
        // The manager cannot be null here, since t came from it.
        t = manager->getType(static_cast<const MemRef*>(vt->root)->typeId);
    }
}

uint32_t MemRef::getElementBitCount(Context& context) const {
    // Shared sub-types are counted once per use; the visit bound keeps wide trees finite.
    if (++context.visits > kMaxVisits) {
        context.countNoted = true;
        return 0xFFFFFFFFu;
    }
    const VarType* target = resolve(context.manager);
    if (!target || !target->root) {
        context.countNoted = true;
        return 0;
    }
    // Types that contain each other would count forever.
    if (context.refNesting >= kMaxDepth) {
        context.countNoted = true;
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[varkind] references nested too deeply at %s\n", typeId.toString().c_str());
        return 0;
    }
    // Raised only around the nested count, so references side by side start from the same level
    // and only real nesting reaches the bound.
    ++context.refNesting;
    const uint64_t bits = target->root->staticBitCount(context);
    --context.refNesting;
    return static_cast<uint32_t>(bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : bits);
}

Member* MemRef::findMemberAtPath(TypeManager* manager, const std::string& path) {
    const VarType* target = resolve(manager);
    if (target && target->root) return findPath(target->root, manager, path);
    if (Logger::isEnabled(Logger::WARN)) Logger::warning("[varkind] could not resolve ref %s\n", typeId.toString().c_str());
    return nullptr;
}

bool MemRef::traverseMember(Context& context, const Callback& onMember, const Callback& onStructEnd) const {
    // A reference starts on a whole byte: after bit fields that end at bit 3 of byte 4, the target
    // begins at byte 5.
    if (context.bitOffset != 0) {
        ++context.bytePos;
        context.bitOffset = 0;
    }
    context.refTarget = nullptr;
    const VarType* target = resolve(context.manager);
    if (!target) return false;
    // Set before the callback runs, so that it can look at the target while visiting the
    // reference.
    context.refTarget = target;
    if (++context.visits > kMaxVisits) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[varkind] walk too long at '%s'\n", progName.c_str());
        return false;
    }
    if (!onMember(context, *this)) return false;
    // The flag is used up here and applies to this reference alone. No bytes are added for the
    // skipped target, so bytePos stays where the callback left it.
    if (context.skipChildren) {
        context.skipChildren = false;
        return true;
    }
    if (!target->root) return false;
    if (context.depth >= kMaxDepth) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[varkind] nesting too deep at '%s'\n", progName.c_str());
        return false;
    }
    const uint16_t saved = context.depth;
    // Elements of an array of references lie one level deeper. The index has to be read before the
    // nested traverse, which resets it to -1.
    if (context.index >= 0) ++context.depth;
    const bool result = target->root->traverse(context, onMember, onStructEnd);
    context.depth = saved;
    return result;
}

}  // namespace tesk::varkind
