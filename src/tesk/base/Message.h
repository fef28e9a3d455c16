#pragma once
#include <cstddef>
#include <new>

namespace tesk::base {

// Polymorphic base of every object that crosses from one task to another. Messages are
// created with new by their sender and deleted through this destructor by their last owner
// (the queue record while queued, then the receiving task). All deliverables share one heap.
//
// new and delete of every message class go to a small-block pool: a message is usually
// created on one thread and deleted on another, the costly case for a general allocator.
class Message {
public:
    Message() = default;
    Message(const Message&) = default;
    Message& operator=(const Message&) = default;
    virtual ~Message();

    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void* message, std::size_t size) noexcept;
    static void operator delete(void* message, std::size_t size, std::align_val_t alignment) noexcept;
    static void operator delete(void*, void*) noexcept {}
};

}  // namespace tesk::base
