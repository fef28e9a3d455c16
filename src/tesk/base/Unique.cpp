/*
 * Hands out ascending object ids and maps each to its live object. The constructor enters the
 * object, the destructor removes it and find looks it up, all three asserting that the caller is
 * the bound owner thread, if there is one.
 */
#include "tesk/base/Unique.h"

#include <atomic>
#include <cassert>
#include <map>
#include <thread>

#include "tesk/base/Logger.h"

namespace tesk::base {

namespace {

struct RidTable {
    Unique::RID lastRid = 0;
    std::map<Unique::RID, Unique*> objects;
};

// Built on first use; a function-local static is safe when two threads arrive at once.
RidTable& table() {
    static RidTable instance;
    return instance;
}

// Default-constructed id: no owner thread bound yet.
std::atomic<std::thread::id> ownerThread{std::thread::id()};

}  // namespace

Unique::Unique() : _rid(++table().lastRid) {
    assert(onOwnerThread() && "RID table used off the driver thread");
    // From here on find returns the object, though the constructors of derived classes have not
    // run yet.
    table().objects.emplace(_rid, this);
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Unique::Unique] create %lld\n", static_cast<long long>(_rid));
}

Unique::~Unique() {
    assert(onOwnerThread() && "RID table used off the driver thread");
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Unique::~Unique] destroy %lld\n", static_cast<long long>(_rid));
    // Derived parts are already destroyed while the object is still listed.
    table().objects.erase(_rid);
}

Unique* Unique::find(RID rid) {
    assert(onOwnerThread() && "RID table used off the driver thread");
    const RidTable& t = table();
    auto it = t.objects.find(rid);
    return it == t.objects.end() ? nullptr : it->second;
}

void Unique::setOwnerThread() { ownerThread.store(std::this_thread::get_id()); }

void Unique::releaseOwnerThread() { ownerThread.store(std::thread::id()); }

bool Unique::onOwnerThread() {
    std::thread::id owner = ownerThread.load();
    // The default id belongs to no running thread, so it can stand for "unbound".
    return owner == std::thread::id() || owner == std::this_thread::get_id();
}

}  // namespace tesk::base
