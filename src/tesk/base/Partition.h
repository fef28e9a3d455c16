#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "tesk/base/Range.h"

namespace tesk::base {

// Collects registered ranges (address ranges of a device's memory, say) into at most a given
// number of segments of bounded size, merging neighbours whose gap is small, and gives each
// segment an object that a subclass makes. The segments are formed again lazily, by the next
// getSegment after the ranges or the limits changed.
class Partition {
public:
    // The object of one formed segment; subclasses add what they keep per segment.
    class Segment {
    public:
        explicit Segment(const Range& range) : _range(range) {}
        virtual ~Segment() = default;
        // Marks the segment as no longer valid.
        virtual void invalidate() { _valid = false; }

        const Range& getRange() const { return _range; }
        bool isValid() const { return _valid; }

    protected:
        Range _range;
        bool _valid = true;
    };

    // Segment objects by segment range; the partition owns them. An entry may hold null when
    // createSegment gave none.
    using PartitionTable = std::map<Range, std::unique_ptr<Segment>>;

    Partition(uint32_t maxSegmentCount, uint32_t maxSegmentSize, uint32_t maxGap);
    // The copy takes the limits and the registered ranges and forms its own segments (with
    // its own segment objects) on its next getSegment; it shares nothing with the source.
    Partition(const Partition& other);
    Partition& operator=(const Partition& other);
    // Deletes the segment objects.
    virtual ~Partition();

    // Counts one more registration of r; false when r is larger than the max segment size.
    [[nodiscard]] bool registerRange(const Range& r);
    // Counts one registration less and forgets r after its last one; false when r is not
    // registered.
    [[nodiscard]] bool unregisterRange(const Range& r);

    void setMaxSegmentCount(uint32_t count);
    void setMaxSegmentSize(uint32_t size);
    uint32_t getMaxSegmentCount() const { return _maxSegmentCount; }
    uint32_t getMaxSegmentSize() const { return _maxSegmentSize; }
    uint32_t getMaxGap() const { return _maxGap; }

    // The segment that holds r, forming the segments first when something changed; null when
    // r is larger than the max segment size or no segment holds it. The partition keeps
    // ownership; the segment lives until the segments are formed again or the partition ends.
    Segment* getSegment(const Range& r);
    // As getSegment, from the segments as last formed.
    Segment* findSegment(const Range& r);
    const Segment* findSegment(const Range& r) const;

    const PartitionTable& getPartitionTable() const { return _table; }
    size_t getSegmentCount() const { return _table.size(); }

    // Calls invalidate on every segment object of the table.
    void invalidateAll();
    // Forms the segments from the registered ranges now; the old segment objects are deleted.
    void rebuildTree();
    // Writes the registered ranges and the table to standard output.
    void print() const;

protected:
    // Makes the object of a newly formed segment; the partition takes ownership (null allowed).
    virtual Segment* createSegment(const Range& range) = 0;

private:
    struct Node;

    uint32_t _maxSegmentCount;
    uint32_t _maxSegmentSize;
    uint32_t _maxGap;
    std::map<Range, uint32_t> _registered;
    PartitionTable _table;
    std::unique_ptr<Node> _root;
    bool _dirty = false;
};

}  // namespace tesk::base
