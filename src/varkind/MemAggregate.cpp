#include "varkind/MemAggregate.h"

#include <algorithm>
#include <limits>

#include "tesk/base/Logger.h"

namespace tesk::varkind {

using tesk::base::Logger;

bool Member::isInUnion(const Context& context) {
    return !context.unionFrames.empty() && !context.aggregates.empty() &&
           static_cast<const MemAggregate*>(context.aggregates.back())->isUnion();
}

Member* Member::getNextSiblingInAggregate(const Context& context, const std::string& name) {
    if (context.aggregates.empty()) return nullptr;
    const auto* aggregate = static_cast<const MemAggregate*>(context.aggregates.back());
    if (aggregate->isUnion()) return nullptr;
    return aggregate->getNextSibling(name);
}

MemAggregate::MemAggregate(const MemAggregate& other) : Member(other), aggregateKind(other.aggregateKind) {
    children.reserve(other.children.size());
    for (const Member* child : other.children) children.push_back(child ? child->clone() : nullptr);
    buildLookup();
}

MemAggregate::~MemAggregate() {
    for (Member* child : children) delete child;
}

Member* MemAggregate::clone() const { return new MemAggregate(*this); }

void MemAggregate::addChild(Member* child) { children.push_back(child); }

void MemAggregate::buildLookup() {
    lookup.clear();
    for (Member* child : children) {
        if (!child) continue;
        if (child->progName.empty()) {
            if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MemAggregate::buildLookup] empty prog-name\n");
            continue;
        }
        lookup[child->progName] = child;
    }
}

Member* MemAggregate::findChild(const std::string& name) const {
    auto it = lookup.find(name);
    return it == lookup.end() ? nullptr : it->second;
}

Member* MemAggregate::getNextSibling(const std::string& name) const {
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i] && children[i]->progName == name) return i + 1 < children.size() ? children[i + 1] : nullptr;
    }
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("MemAggregate::getNextSibling: could not find progName '%s' in aggregate struct\n", name.c_str());
    return nullptr;
}

Member* MemAggregate::findMemberAtPath(TypeManager* manager, const std::string& path) {
    if (path.empty()) return this;
    const size_t dot = path.find('.');
    const size_t bracket = path.rfind('[', dot == std::string::npos ? std::string::npos : dot);
    std::string head;
    if (bracket != std::string::npos)
        head = path.substr(0, bracket);
    else if (dot != std::string::npos)
        head = path.substr(0, dot);
    else
        head = path;
    Member* child = findChild(head);
    if (!child) return nullptr;
    return child->findMemberAtPath(manager, dot == std::string::npos ? std::string() : path.substr(dot + 1));
}

uint32_t MemAggregate::getElementBitCount(Context& context) const {
    uint64_t bits = 0;
    for (const Member* child : children) {
        if (!child) continue;
        const uint64_t b = child->staticBitCount(context);
        bits = isUnion() ? std::max(bits, b) : bits + b;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(bits, std::numeric_limits<uint32_t>::max()));
}

bool MemAggregate::traverseMember(Context& context, const Callback& onMember, const Callback& onStructEnd) const {
    if (context.bitOffset != 0) {
        ++context.bytePos;
        context.bitOffset = 0;
    }
    context.refTarget = nullptr;
    if (++context.visits > kMaxVisits) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[varkind] walk too long at '%s'\n", progName.c_str());
        return false;
    }
    if (!onMember(context, *this)) return false;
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
        if (!child->traverse(context, onMember, onStructEnd)) return false;
        if (isU) {
            UnionFrame& frame = context.unionFrames.back();
            if (context.bitOffset != 0) ++context.bytePos;
            frame.maxSize = std::max(frame.maxSize, context.bytePos - frame.start);
            context.bytePos = frame.start;
            context.bitOffset = 0;
        }
    }
    context.aggregates.pop_back();
    context.arraySize = -1;
    --context.depth;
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
