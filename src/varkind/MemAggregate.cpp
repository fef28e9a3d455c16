/*
 * Holds the members of a struct or union and walks them in order for the converters. An aggregate
 * owns its children and finds them by name through lookup, which buildLookup must fill after
 * children are added. traverseMember calls one handler before the children and another after them,
 * and keeps position, depth and union frames in the shared context; in a union each child starts
 * again at the same byte. findPath follows dotted names through aggregates and references.
 */
#include "varkind/MemAggregate.h"

#include <algorithm>
#include <limits>

#include "tesk/base/Logger.h"
#include "varkind/MemRef.h"
#include "varkind/VarType.h"

namespace tesk::varkind {

using tesk::base::Logger;

// Looks at the innermost aggregate only, so a member of a struct that lies in a union gives false.
// While an aggregate's own handler runs it is not yet on the list, and the answer concerns its
// parent.
bool Member::isInUnion(const Context& context) {
    return !context.unionFrames.empty() && !context.aggregates.empty() &&
           static_cast<const MemAggregate*>(context.aggregates.back())->isUnion();
}

Member* Member::getNextSiblingInAggregate(const Context& context, const std::string& name) {
    if (context.aggregates.empty()) return nullptr;
    const auto* aggregate = static_cast<const MemAggregate*>(context.aggregates.back());
    // Union members share their bytes, so none of them follows another.
    if (aggregate->isUnion()) return nullptr;
    return aggregate->getNextSibling(name);
}

MemAggregate::MemAggregate(const MemAggregate& other) : Member(other), aggregateKind(other.aggregateKind) {
    children.reserve(other.children.size());
    // Copies the whole subtree. Null entries are kept so that places stay the same.
    for (const Member* child : other.children) children.push_back(child ? child->clone() : nullptr);
    // The lookup is built anew because the other one points to children that the other aggregate
    // will delete.
    buildLookup();
}

MemAggregate::~MemAggregate() {
    for (Member* child : children) delete child;
}

Member* MemAggregate::clone() const { return new MemAggregate(*this); }

// Takes ownership of the child. It cannot be found by name until buildLookup has run.
void MemAggregate::addChild(Member* child) { children.push_back(child); }

void MemAggregate::buildLookup() {
    lookup.clear();
    for (Member* child : children) {
        if (!child) continue;
        if (child->progName.empty()) {
            if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MemAggregate::buildLookup] empty prog-name\n");
            continue;
        }
        // When names repeat, the last child wins.
        lookup[child->progName] = child;
    }
    lookupKeys.clear();
    for (const Member* child : children) {
        auto it = child ? lookup.find(child->progName) : lookup.end();
        // One entry per child, at the same place, with null for a nameless one. The pointers refer
        // to keys inside lookup, so a change to lookup requires filling this list again.
        lookupKeys.push_back(it == lookup.end() ? nullptr : &it->first);
    }
}

Member* MemAggregate::findChild(const std::string& name) const {
    auto it = lookup.find(name);
    return it == lookup.end() ? nullptr : it->second;
}

// Gives null for the last child as well as for an unknown name; only the latter is logged.
Member* MemAggregate::getNextSibling(const std::string& name) const {
    for (size_t i = 0; i < children.size(); ++i) {
        if (!children[i]) continue;
        // Most often name is the child's own; other names mostly differ in size or first letter.
        const std::string& own = children[i]->progName;
        // toRaw often passes the member's own progName, so comparing addresses settles that case
        // without reading the text.
        const bool same = &own == &name || (own.size() == name.size() && (own.empty() || own[0] == name[0]) && own == name);
        if (same) return i + 1 < children.size() ? children[i + 1] : nullptr;
    }
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("MemAggregate::getNextSibling: could not find progName '%s' in aggregate struct\n", name.c_str());
    return nullptr;
}

Member* Member::findPath(Member* start, TypeManager* manager, const std::string& path) {
    // A loop rather than recursion: a path from a resource file may be as long as the file.
    Member* current = start;
    size_t pos = 0;  // the rest of the path starts here
    // Each name takes at most two steps (a reference, then its aggregate).
    const size_t limit = 2 * static_cast<size_t>(kMaxDepth) + 2 * path.size();
    for (size_t steps = 0; current; ++steps) {
        if (steps > limit) return nullptr;
        // Tested before a reference is resolved, so a path that ends at a reference returns the
        // reference itself, and an empty path returns start.
        if (pos >= path.size()) return current;
        if (current->kind == K_Ref) {
            const VarType* target = static_cast<const MemRef*>(current)->resolve(manager);
            if (!target || !target->root) {
                if (Logger::isEnabled(Logger::WARN))
                    Logger::warning("[varkind] could not resolve ref %s\n",
                                    static_cast<const MemRef*>(current)->typeId.toString().c_str());
                return nullptr;
            }
            current = target->root;
            continue;
        }
        if (current->kind != K_Aggregate) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[findMemberAtPath] failed: progName='%s' path='%s'\n", current->progName.c_str(),
                                path.c_str() + pos);
            return nullptr;
        }
        const size_t dot = path.find('.', pos);
        const size_t headEnd = dot == std::string::npos ? path.size() : dot;
        // An index in brackets is skipped: paths name members, not elements.
        size_t bracket = path.rfind('[', headEnd);
        // The backward search can hit a bracket of an earlier name. In "a[2].b" the first round
        // cuts at the bracket and takes "a"; the second finds that same bracket before pos and
        // drops it, leaving "b".
        if (bracket != std::string::npos && bracket < pos) bracket = std::string::npos;
        const size_t nameEnd = bracket != std::string::npos ? bracket : headEnd;
        current = static_cast<MemAggregate*>(current)->findChild(path.substr(pos, nameEnd - pos));
        pos = dot == std::string::npos ? path.size() : dot + 1;
    }
    return nullptr;
}

Member* MemAggregate::findMemberAtPath(TypeManager* manager, const std::string& path) {
    return findPath(this, manager, path);
}

// Children of 8 and 16 bits make 24 in a struct and 16 in a union. The sum is kept in 64 bits and
// capped at the largest uint32_t instead of wrapping.
uint32_t MemAggregate::getElementBitCount(Context& context) const {
    // Deeper than a walk may go counts as too large, and ends the recursion there.
    if (context.refNesting >= kMaxDepth) {
        context.countNoted = true;
        return std::numeric_limits<uint32_t>::max();
    }
    ++context.refNesting;
    uint64_t bits = 0;
    for (const Member* child : children) {
        if (!child) continue;
        const uint64_t b = child->staticBitCount(context);
        bits = isUnion() ? std::max(bits, b) : bits + b;
    }
    --context.refNesting;
    return static_cast<uint32_t>(std::min<uint64_t>(bits, std::numeric_limits<uint32_t>::max()));
}

bool MemAggregate::traverseMember(Context& context, const Callback& onMember, const Callback& onStructEnd) const {
    // An aggregate starts on a whole byte, so one partly used by bitfields before it is closed.
    if (context.bitOffset != 0) {
        ++context.bytePos;
        context.bitOffset = 0;
    }
    context.refTarget = nullptr;
    if (++context.visits > kMaxVisits) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[varkind] walk too long at '%s'\n", progName.c_str());
        return false;
    }
    // Runs before the frame, depth and list are changed, so the handler sees the state of the
    // parent's level.
    if (!onMember(context, *this)) return false;
    // Cleared here so that it applies to this aggregate alone; onStructEnd is not called for it.
    if (context.skipChildren) {
        context.skipChildren = false;
        return true;
    }
    if (context.depth >= kMaxDepth) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[varkind] nesting too deep at '%s'\n", progName.c_str());
        return false;
    }
    const bool isU = isUnion();
    if (isU) context.unionFrames.push_back(UnionFrame{context.bytePos, 0, 0});
    ++context.depth;
    context.aggregates.push_back(this);
    for (size_t i = 0; i < children.size(); ++i) {
        const Member* child = children[i];
        if (!child) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[varkind] member %ld missing in aggregate p-name %s\n", static_cast<long>(i),
                                progName.c_str());
            break;
        }
        // Returns without undoing depth, aggregates and frames, so the context needs a reset
        // before another walk.
        if (!child->traverse(context, onMember, onStructEnd)) return false;
        if (isU) {
            // Fetched after the child's walk, since nested unions push frames and may move the
            // storage.
            UnionFrame& frame = context.unionFrames.back();
            if (context.bitOffset != 0) ++context.bytePos;
            // For a union at byte 10 with members of 4 and 7 bytes, maxSize ends at 7 and the next
            // member starts at 17. A byte begun by a bitfield counts as used.
            frame.maxSize = std::max(frame.maxSize, context.bytePos - frame.start);
            context.bytePos = frame.start;
            context.bitOffset = 0;
        }
    }
    context.aggregates.pop_back();
    context.arraySize = -1;
    --context.depth;
    // The frame must still be there, as the handler reads it and may replace maxSize; it is read
    // again below for that reason.
    const bool result = onStructEnd(context, *this);
    if (isU) {
        const UnionFrame frame = context.unionFrames.back();
        context.bytePos = frame.start + frame.maxSize;
        context.bitOffset = 0;
        context.unionFrames.pop_back();
    }
    return result;
}

}  // namespace tesk::varkind
