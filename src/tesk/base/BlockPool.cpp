#include "tesk/base/BlockPool.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

// Under AddressSanitizer every block comes from the global allocator, so a block used after
// its deletion is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define TESK_BLOCK_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESK_BLOCK_POOL 0
#endif
#endif
#ifndef TESK_BLOCK_POOL
#define TESK_BLOCK_POOL 1
#endif

namespace tesk::base {

#if TESK_BLOCK_POOL
namespace {

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = BlockPool::kMaxSize / kGranule;
constexpr uint32_t kBatch = 64;
constexpr std::size_t kSlabBytes = 64 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

std::size_t classOf(std::size_t size) { return size == 0 ? 0 : (size - 1) / kGranule; }
std::size_t blockSize(std::size_t cls) { return (cls + 1) * kGranule; }

// Lists of free blocks of one class, handed between threads whole. Never destroyed: threads
// may hand their blocks back while the process ends.
class Depot {
public:
    // A list and its length, or {null, 0} when the depot is empty.
    std::pair<FreeBlock*, uint32_t> take() {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_lists.empty()) return {nullptr, 0};
        auto list = _lists.back();
        _lists.pop_back();
        return list;
    }
    void put(FreeBlock* head, uint32_t count) {
        if (!head) return;
        std::lock_guard<std::mutex> lock(_mutex);
        _lists.emplace_back(head, count);
    }

private:
    std::mutex _mutex;
    std::vector<std::pair<FreeBlock*, uint32_t>> _lists;
};

Depot& depot(std::size_t cls) {
    static Depot* d = new Depot[kClasses];
    return d[cls];
}

// Trivially destructible, so it can still be used after the thread's guard below has run.
struct ClassCache {
    FreeBlock* head;   // blocks ready to hand out
    uint32_t count;    // blocks in head's list
    FreeBlock* spare;  // a full batch of kBatch blocks, or null
    char* slab;        // uncut rest of the thread's current slab
    char* slabEnd;
};
// All of a thread's pool state in one object, so that each call looks it up once.
struct Cache {
    ClassCache classes[kClasses];
    BlockPool::Usage usage;
    bool closed;  // the thread is ending: blocks go straight to the depot
};
thread_local Cache tCache{};

// Hands the thread's blocks, and what is left of its slabs, to the depots when the thread ends.
struct CacheGuard {
    bool armed = false;
    ~CacheGuard() {
        Cache& c = tCache;
        c.closed = true;
        for (std::size_t cls = 0; cls < kClasses; ++cls) {
            ClassCache& cc = c.classes[cls];
            depot(cls).put(cc.head, cc.count);
            depot(cls).put(cc.spare, kBatch);
            cc.head = cc.spare = nullptr;
            cc.count = 0;
            FreeBlock* rest = nullptr;
            uint32_t n = 0;
            const std::size_t size = blockSize(cls);
            for (char* p = cc.slab; p && p + size <= cc.slabEnd; p += size, ++n) {
                auto* b = reinterpret_cast<FreeBlock*>(p);
                b->next = rest;
                rest = b;
            }
            depot(cls).put(rest, n);
            cc.slab = cc.slabEnd = nullptr;
        }
    }
};
thread_local CacheGuard tGuard;

// Refills an empty class cache from its spare batch, the depot or the thread's slab; false when
// out of memory.
bool refill(Cache& c, ClassCache& cc, std::size_t cls) {
    if (cc.spare) {
        cc.head = cc.spare;
        cc.spare = nullptr;
        cc.count = kBatch;
        return true;
    }
    tGuard.armed = true;  // first use constructs the guard, so it runs at thread end
    auto [head, count] = depot(cls).take();
    if (head) {
        cc.head = head;
        cc.count = count;
        return true;
    }
    const std::size_t size = blockSize(cls);
    if (!cc.slab || cc.slab + size > cc.slabEnd) {
        void* slab = ::operator new(kSlabBytes, std::nothrow);
        if (!slab) return false;
        c.usage.slabBytes += static_cast<long long>(kSlabBytes);
        cc.slab = static_cast<char*>(slab);
        cc.slabEnd = cc.slab + kSlabBytes;
    }
    for (uint32_t i = 0; i < kBatch && cc.slab + size <= cc.slabEnd; ++i, cc.slab += size) {
        auto* b = reinterpret_cast<FreeBlock*>(cc.slab);
        b->next = cc.head;
        cc.head = b;
        ++cc.count;
    }
    return true;
}

void* take(std::size_t size) noexcept {
    const std::size_t cls = classOf(size);
    Cache& c = tCache;
    ClassCache& cc = c.classes[cls];
    if (!cc.head && !refill(c, cc, cls)) return nullptr;
    c.usage.blockBytes += static_cast<long long>(blockSize(cls));
    FreeBlock* b = cc.head;
    cc.head = b->next;
    --cc.count;
    // Blocks come back from the threads that freed them: fetch the next one while this one is
    // filled, so the next take does not wait for its link.
    __builtin_prefetch(cc.head, 1);
    return b;
}

void give(void* block, std::size_t size) noexcept {
    const std::size_t cls = classOf(size);
    Cache& c = tCache;
    c.usage.blockBytes -= static_cast<long long>(blockSize(cls));
    auto* b = static_cast<FreeBlock*>(block);
    if (c.closed) {
        b->next = nullptr;
        depot(cls).put(b, 1);
        return;
    }
    ClassCache& cc = c.classes[cls];
    b->next = cc.head;
    cc.head = b;
    // A full list becomes the spare batch and the spare goes to the depot, so a thread that
    // both takes and frees does not trade with the depot at every turn, and no list is walked.
    if (++cc.count == kBatch) {
        if (cc.spare) {
            depot(cls).put(cc.spare, kBatch);
        } else {
            tGuard.armed = true;
        }
        cc.spare = cc.head;
        cc.head = nullptr;
        cc.count = 0;
    }
}

}  // namespace
#endif

BlockPool::Usage BlockPool::threadUsage() noexcept {
#if TESK_BLOCK_POOL
    return tCache.usage;
#else
    return {};
#endif
}

void* BlockPool::allocate(std::size_t size) {
#if TESK_BLOCK_POOL
    if (size <= kMaxSize) {
        if (void* block = take(size)) return block;
        throw std::bad_alloc();
    }
#endif
    return ::operator new(size);
}

void* BlockPool::allocateNoThrow(std::size_t size) noexcept {
#if TESK_BLOCK_POOL
    if (size <= kMaxSize) return take(size);
#endif
    return ::operator new(size, std::nothrow);
}

void BlockPool::release(void* block, std::size_t size) noexcept {
    if (!block) return;
#if TESK_BLOCK_POOL
    if (size <= kMaxSize) {
        give(block, size);
        return;
    }
#else
    (void)size;
#endif
    ::operator delete(block);
}

}  // namespace tesk::base
