#pragma once
// Internal to the framework: the small-block allocator behind the class-specific operator new
// and delete of queue records, messages and JSON nodes.
#include <cstddef>

namespace tesk::base {

// Recycles small blocks in size classes of 16 bytes up to kMaxSize. Such objects are often
// created on one thread and deleted on another (a message crossing tasks), which is the costly
// case for a general allocator; here each thread keeps a short free list per class and trades
// whole batches of blocks with a shared depot, so the shared lock is taken once per batch.
// New blocks are cut from slabs, without a chunk header each. Freed blocks stay in the pool for
// reuse; the pool keeps the most it ever held.
class BlockPool {
public:
    static constexpr std::size_t kMaxSize = 256;

    // A block of at least `size` bytes, 16-aligned; sizes above kMaxSize come from the global
    // allocator. Throws std::bad_alloc like operator new.
    static void* allocate(std::size_t size);
    // Null on exhaustion instead of throwing.
    static void* allocateNoThrow(std::size_t size) noexcept;
    // Gives back a block from allocate with the same size.
    static void release(void* block, std::size_t size) noexcept;

    // What the calling thread took from the pool so far: block bytes handed out less those it
    // gave back, and the slab bytes it had the global allocator make. For measuring.
    struct Usage {
        long long blockBytes = 0;
        long long slabBytes = 0;
    };
    static Usage threadUsage() noexcept;
};

}  // namespace tesk::base
