/*
 * Turns counted registrations of ranges into a table of segments. Registering, unregistering or
 * changing a limit only marks the partition dirty; the next getSegment runs rebuildTree, which
 * inserts each distinct range into a binary tree of hulls, takes a fitting subtree as the first
 * segment and walks on from leaf to leaf to form the others. The tree only serves that step, while
 * lookups search the table by start. A rebuild deletes the old segment objects, so a pointer from
 * getSegment must not be kept across one. Nothing here locks.
 */
#include "tesk/base/Partition.h"

#include <algorithm>
#include <iostream>
#include <utility>
#include <vector>

#include "tesk/base/Logger.h"

namespace tesk::base {

// A node of the cluster tree: a leaf holds a registered range, an inner node the hull of its
// two children. Children are released by clearTree, never by a recursive destructor chain,
// because ranges registered in ascending order make the tree as deep as it has leaves.
struct Partition::Node {
    Range range;
    uint32_t depth = 0;
    // Distance between the two children's hulls; stays 0 in a leaf.
    uint32_t gap = 0;
    // The largest gap of this node and of every node below it.
    uint32_t maxGap = 0;
    // Both children are set or both are null, which is why isLeaf tests only one.
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;

    bool isLeaf() const { return !left; }
    // An empty node also counts as a leaf, so insert has to ask this before isLeaf.
    bool isEmpty() const { return !left && !range.isValid(); }
};

// The helpers are templates over the node type, which is private to the class.
namespace {

// Each node hands its children to the heap-allocated stack before it is freed, so no destructor
// finds children to recurse into. The root node itself stays, reset to empty, and must not be
// null.
template <typename N>
void clearTree(std::unique_ptr<N>& root) {
    std::vector<std::unique_ptr<N>> pending;
    if (root->left) pending.push_back(std::move(root->left));
    if (root->right) pending.push_back(std::move(root->right));
    while (!pending.empty()) {
        std::unique_ptr<N> node = std::move(pending.back());
        pending.pop_back();
        if (node->left) pending.push_back(std::move(node->left));
        if (node->right) pending.push_back(std::move(node->right));
    }
    *root = N();
}

// Reads only the direct children, so these must be up to date first. With a gap of 4 here and
// child maxGaps of 0 and 7, maxGap becomes 7.
template <typename N>
void updateInner(N& node) {
    node.depth = 1 + std::max(node.left->depth, node.right->depth);
    node.range = node.left->range + node.right->range;
    node.gap = node.left->range.getGap(node.right->range);
    node.maxGap = std::max({node.gap, node.left->maxGap, node.right->maxGap});
}

// r starts at or after outer's start and does not end after it.
bool liesWithin(const Range& r, const Range& outer) {
    // An outer range of size npos is open-ended, so its end is not compared.
    return r.getStart() >= outer.getStart() && (outer.getSize() == Range::npos || r.getEnd() <= outer.getEnd());
}

// Picks the subtree for r by falling preference: clear order or containment, the only child it
// intersects, the nearer child, the smaller hull, the shallower subtree. A full tie goes left.
template <typename N>
N* chooseChild(N& node, const Range& r) {
    N* left = node.left.get();
    N* right = node.right.get();
    const Range& lr = left->range;
    const Range& rr = right->range;
    if (r < lr || liesWithin(r, lr)) return left;
    if (rr < r || liesWithin(rr, r)) return right;
    bool hitsLeft = r.intersects(lr);
    bool hitsRight = r.intersects(rr);
    if (hitsLeft != hitsRight) return hitsLeft ? left : right;
    if (!hitsLeft) {
        uint32_t gapLeft = r.getGap(lr);
        uint32_t gapRight = r.getGap(rr);
        if (gapLeft != gapRight) return gapLeft < gapRight ? left : right;
    }
    if (lr.getSize() != rr.getSize()) return lr.getSize() < rr.getSize() ? left : right;
    return left->depth <= right->depth ? left : right;
}

// Walks down to a leaf and splits it; false for an invalid range or when the leaf reached already
// holds r. The walk is a loop that records its path, so a deep tree costs no call stack.
template <typename N>
bool insert(N& root, const Range& r) {
    if (!r.isValid()) return false;
    std::vector<N*> path;
    N* node = &root;
    for (;;) {
        if (node->isEmpty()) {
            node->range = r;
            break;
        }
        if (node->isLeaf()) {
            if (node->range == r) return false;
            // The node becomes the inner node in place and its range moves to a new leaf, so the
            // parent's pointer to it stays valid.
            auto oldLeaf = std::make_unique<N>();
            oldLeaf->range = node->range;
            auto newLeaf = std::make_unique<N>();
            newLeaf->range = r;
            if (r < node->range) {
                node->left = std::move(newLeaf);
                node->right = std::move(oldLeaf);
            } else {
                node->left = std::move(oldLeaf);
                node->right = std::move(newLeaf);
            }
            updateInner(*node);
            break;
        }
        path.push_back(node);
        node = chooseChild(*node, r);
    }
    // Bottom-up, because each parent's hull, depth and gap are computed from children that must
    // already be refreshed.
    for (auto it = path.rbegin(); it != path.rend(); ++it) updateInner(**it);
    return true;
}

// The largest node holding probe whose size and internal gaps are within the limits.
template <typename N>
const N* findFirstNode(const N& node, const Range& probe, uint32_t maxSize, uint32_t maxGap) {
    if (!node.range.includes(probe)) return nullptr;
    if (node.range.getSize() <= maxSize && node.maxGap <= maxGap) return &node;
    if (node.isLeaf()) return nullptr;
    // Overlapping ranges can put the probe into both subtrees, so both are searched and the larger
    // result wins, the left one on a tie.
    const N* a = findFirstNode(*node.left, probe, maxSize, maxGap);
    const N* b = findFirstNode(*node.right, probe, maxSize, maxGap);
    if (!a) return b;
    if (!b) return a;
    return b->range.getSize() > a->range.getSize() ? b : a;
}

// The leaf holding pos, the left subtree searched first; a right subtree is searched from its
// own start when pos lies before it, which jumps the gap between neighbours.
template <typename N>
const N* findLeaf(const N& root, uint32_t pos) {
    std::vector<std::pair<const N*, uint32_t>> pending{{&root, pos}};
    while (!pending.empty()) {
        auto [node, p] = pending.back();
        pending.pop_back();
        if (node->isLeaf()) {
            if (node->range.contains(p)) return node;
            continue;
        }
        // Pushed first so that the left child is popped first. With pos 12 and a right subtree
        // starting at 20, that subtree is searched from 20; the left one keeps 12, which is why
        // each entry carries its own position.
        pending.emplace_back(node->right.get(), std::max(p, node->right->range.getStart()));
        pending.emplace_back(node->left.get(), p);
    }
    return nullptr;
}

}  // namespace

// The root node exists from here on, since the other methods dereference it untested. An empty
// table matches having no ranges, so the partition does not start dirty.
Partition::Partition(uint32_t maxSegmentCount, uint32_t maxSegmentSize, uint32_t maxGap)
    : _maxSegmentCount(maxSegmentCount),
      _maxSegmentSize(maxSegmentSize),
      _maxGap(maxGap),
      _root(std::make_unique<Node>()) {}

// Segment objects come from the virtual createSegment, which cannot reach the subclass from this
// constructor, so forming them is left to getSegment.
Partition::Partition(const Partition& other)
    : _maxSegmentCount(other._maxSegmentCount),
      _maxSegmentSize(other._maxSegmentSize),
      _maxGap(other._maxGap),
      _registered(other._registered),
      _root(std::make_unique<Node>()),
      _dirty(true) {}

Partition& Partition::operator=(const Partition& other) {
    // Without this test a self-assignment would delete segment objects that callers may still
    // hold.
    if (this == &other) return *this;
    _maxSegmentCount = other._maxSegmentCount;
    _maxSegmentSize = other._maxSegmentSize;
    _maxGap = other._maxGap;
    _registered = other._registered;
    _table.clear();
    clearTree(_root);
    _dirty = true;
    return *this;
}

// Empties the tree first, so that the member destructor has a single node left to free.
Partition::~Partition() { clearTree(_root); }

bool Partition::registerRange(const Range& r) {
    if (r.getSize() > _maxSegmentSize) return false;
    uint32_t& count = _registered[r];
    // Only the first registration changes the set of ranges; a repeated one keeps the segments and
    // the pointers to them. Two registrations need two calls of unregisterRange.
    if (count++ == 0) _dirty = true;
    return true;
}

bool Partition::unregisterRange(const Range& r) {
    auto it = _registered.find(r);
    if (it == _registered.end()) return false;
    if (--it->second == 0) {
        _registered.erase(it);
        _dirty = true;
    }
    return true;
}

void Partition::setMaxSegmentCount(uint32_t count) {
    if (count == _maxSegmentCount) return;
    _maxSegmentCount = count;
    _dirty = true;
}

void Partition::setMaxSegmentSize(uint32_t size) {
    if (size == _maxSegmentSize) return;
    _maxSegmentSize = size;
    _dirty = true;
}

Partition::Segment* Partition::getSegment(const Range& r) {
    // Tested before the rebuild, so an oversized request leaves the existing segments alone.
    if (r.getSize() > _maxSegmentSize) return nullptr;
    if (_dirty) rebuildTree();
    return findSegment(r);
}

Partition::Segment* Partition::findSegment(const Range& r) {
    return const_cast<Segment*>(static_cast<const Partition*>(this)->findSegment(r));
}

const Partition::Segment* Partition::findSegment(const Range& r) const {
    // The last segment starting at or before r; keyed by start alone, so a segment that
    // starts where r starts is found even when it is the longer of the two.
    auto it = _table.upper_bound(Range(r.getStart(), Range::npos));
    // Every segment starts after r.
    if (it == _table.begin()) return nullptr;
    --it;
    const Segment* segment = it->second.get();
    // The candidate may end too early: with segments of size 50 at 0 and 100, a range at 60 finds
    // the one at 0, which does not include it, and gets null.
    if (!segment || !segment->getRange().includes(r)) return nullptr;
    return segment;
}

// Marks the objects only; the table and _dirty stay, so lookups go on returning the same, now
// invalid, segments.
void Partition::invalidateAll() {
    for (auto& entry : _table)
        if (entry.second) entry.second->invalidate();
}

void Partition::rebuildTree() {
    clearTree(_root);
    for (const auto& entry : _registered) {
        if (!insert(*_root, entry.first) && Logger::isEnabled(Logger::TRACE))
            Logger::trace("[Partition::rebuildTree] failed for range %s\n", entry.first.toString().c_str());
    }
    // Old segment objects are deleted before createSegment is called for the new ones.
    _table.clear();
    _dirty = false;
    if (_root->isEmpty()) return;

    const Node& root = *_root;
    // The first segment is seeded with the largest subtree that holds the lowest start and keeps
    // both limits.
    const Node* node = findFirstNode(root, Range(root.range.getStart(), 1), _maxSegmentSize, _maxGap);
    std::vector<Range> segments;
    // Once the count limit is reached, the remaining ranges get no segment and getSegment returns
    // null for them.
    while (node && segments.size() < _maxSegmentCount) {
        Range segment = node->range;
        const Node* current = node;
        const Node* next = nullptr;
        // Extends the segment by the leaf at or after its end. With maxGap 10 and maxSegmentSize
        // 100, ranges at 0 (size 30), 35 (size 20) and 200 (size 10) give 0 to 55, as the gap is
        // 5; the leaf at 200 is too far away and opens the next segment.
        for (;;) {
            uint32_t end = segment.getEnd();
            if (!root.range.contains(end)) break;
            const Node* leaf = findLeaf(root, end);
            // Meeting the same leaf again means no progress, so the segment ends here.
            if (!leaf || leaf == current) break;
            current = leaf;
            Range hull = segment + leaf->range;
            if (segment.getGap(leaf->range) > _maxGap || hull.getSize() > _maxSegmentSize) {
                next = leaf;
                break;
            }
            segment = hull;
        }
        segments.push_back(segment);
        node = next;
    }

    std::sort(segments.begin(), segments.end());
    for (const Range& range : segments) {
        // Owned at once, so the object is freed even if emplace throws or finds the key taken. A
        // null result is still entered.
        std::unique_ptr<Segment> segment(createSegment(range));
        _table.emplace(range, std::move(segment));
    }
}

void Partition::print() const {
    static const char* const rule =
        "\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013"
        "\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013";
    std::ostream& out = std::cout;
    out << rule << std::endl;
    out << "| Partition" << std::endl;
    out << rule << std::endl;
    out << "|   Registered Ranges: " << std::endl;
    for (const auto& entry : _registered)
        out << "|     " << entry.first.toString() << " -> " << entry.second << std::endl;
    out << rule << std::endl;
    out << "|   Partition Table: " << std::endl;
    // Shows the table as last formed, which may lag behind the ranges above while the partition is
    // dirty.
    for (const auto& entry : _table) {
        if (entry.second)
            out << "|     " << entry.second->getRange().toString() << " -> "
                << (entry.second->isValid() ? "  valid" : "invalid") << std::endl;
        else
            out << "|     (" << entry.first.toString() << " , null)" << std::endl;
    }
    out << rule << std::endl;
}

}  // namespace tesk::base
