#pragma once
// Internal to the framework: the free list behind StaticMessage's operator new and delete.
#include <cstddef>

namespace tesk::base {

// Recycles the fixed-size blocks of queue records. A record is usually created on one thread
// and deleted on another, which is the costly case for a general allocator; here each thread
// keeps a small list of free blocks and trades whole batches of them with a shared depot, so
// the shared lock is taken once per batch, not once per record.
class RecordPool {
public:
    // A block of `size` bytes; sizes other than the record's go to the global allocator.
    static void* allocate(std::size_t size);
    static void release(void* block, std::size_t size) noexcept;
};

}  // namespace tesk::base
