#include "tesk/base/RecordPool.h"

#include <mutex>
#include <new>

#include "tesk/base/StaticMessage.h"

// Under AddressSanitizer every record comes from the global allocator, so a record used after
// its deletion is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define TESK_RECORD_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESK_RECORD_POOL 0
#endif
#endif
#ifndef TESK_RECORD_POOL
#define TESK_RECORD_POOL 1
#endif

namespace tesk::base {

namespace {

constexpr std::size_t kBlock = sizeof(StaticMessage);

#if TESK_RECORD_POOL
struct FreeBlock {
    FreeBlock* next;
};
static_assert(sizeof(FreeBlock) <= kBlock, "a free block holds its link");

constexpr std::size_t kBatch = 256;
// Free blocks the depot keeps at most; beyond that, blocks go back to the global allocator.
constexpr std::size_t kDepotBatches = 256;

// Batches of exactly kBatch blocks each, linked through their first blocks. Never destroyed:
// threads may hand their blocks back while the process ends.
class Depot {
public:
    // A full batch, or null when there is none.
    FreeBlock* take() {
        std::lock_guard<std::mutex> lock(_mutex);
        Batch* batch = _batches;
        if (!batch) return nullptr;
        _batches = batch->nextBatch;
        --_count;
        return reinterpret_cast<FreeBlock*>(batch);
    }
    // Takes a list of exactly kBatch blocks; false when the depot is full (the caller frees them).
    bool put(FreeBlock* head) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_count >= kDepotBatches) return false;
        Batch* batch = reinterpret_cast<Batch*>(head);
        batch->nextBatch = _batches;
        _batches = batch;
        ++_count;
        return true;
    }

private:
    // The first block of a batch also links to the next batch.
    struct Batch {
        FreeBlock* next;
        Batch* nextBatch;
    };
    static_assert(sizeof(Batch) <= kBlock, "the first block of a batch holds both links");

    std::mutex _mutex;
    Batch* _batches = nullptr;
    std::size_t _count = 0;
};

Depot& depot() {
    static Depot* d = new Depot();
    return *d;
}

void freeList(FreeBlock* head) {
    while (head) {
        FreeBlock* next = head->next;
        ::operator delete(static_cast<void*>(head));
        head = next;
    }
}

// Trivially destructible, so it can still be used after the thread's guard below has run.
struct Cache {
    FreeBlock* head;
    std::size_t count;
    bool closed;  // the thread is ending: blocks go straight to the global allocator
};
thread_local Cache tCache{nullptr, 0, false};

// Splits the first n blocks off the list; they stay linked, the last one ending the list.
FreeBlock* splitOff(FreeBlock*& head, std::size_t n) {
    FreeBlock* first = head;
    FreeBlock* last = head;
    for (std::size_t i = 1; i < n; ++i) last = last->next;
    head = last->next;
    last->next = nullptr;
    return first;
}

void giveBack(Cache& c) {
    while (c.count >= kBatch) {
        FreeBlock* batch = splitOff(c.head, kBatch);
        c.count -= kBatch;
        if (!depot().put(batch)) freeList(batch);
    }
    freeList(c.head);
    c.head = nullptr;
    c.count = 0;
}

// Hands the thread's blocks back when the thread ends.
struct CacheGuard {
    bool armed = false;
    ~CacheGuard() {
        Cache& c = tCache;
        c.closed = true;
        giveBack(c);
    }
};
thread_local CacheGuard tGuard;
#endif

}  // namespace

void* RecordPool::allocate(std::size_t size) {
#if TESK_RECORD_POOL
    if (size == kBlock) {
        Cache& c = tCache;
        if (!c.head && !c.closed) {
            if (FreeBlock* batch = depot().take()) {
                tGuard.armed = true;  // first use constructs the guard, so it runs at thread end
                c.head = batch;
                c.count = kBatch;
            }
        }
        if (FreeBlock* b = c.head) {
            c.head = b->next;
            --c.count;
            return b;
        }
    }
#endif
    return ::operator new(size);
}

void RecordPool::release(void* block, std::size_t size) noexcept {
    if (!block) return;
#if TESK_RECORD_POOL
    if (size == kBlock) {
        Cache& c = tCache;
        if (!c.closed) {
            if (c.count == 0) tGuard.armed = true;
            auto* b = static_cast<FreeBlock*>(block);
            b->next = c.head;
            c.head = b;
            // Keep up to two batches, so a thread that both takes and frees does not trade
            // a batch with the depot at every turn.
            if (++c.count >= 2 * kBatch) {
                FreeBlock* batch = splitOff(c.head, kBatch);
                c.count -= kBatch;
                if (!depot().put(batch)) freeList(batch);
            }
            return;
        }
    }
#else
    (void)size;
#endif
    ::operator delete(block);
}

}  // namespace tesk::base
