#include "tesk/base/Message.h"

#include "tesk/base/BlockPool.h"

namespace tesk::base {

// Out of line so that the vtable lives in the library.
Message::~Message() = default;

void* Message::operator new(std::size_t size) { return BlockPool::allocate(size); }

void* Message::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return BlockPool::allocateNoThrow(size);
}

// Over-aligned messages bypass the pool, whose blocks are 16-aligned.
void* Message::operator new(std::size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
}

void Message::operator delete(void* message, std::size_t size) noexcept { BlockPool::release(message, size); }

void Message::operator delete(void* message, std::size_t, std::align_val_t alignment) noexcept {
    ::operator delete(message, alignment);
}

}  // namespace tesk::base
