/*
 * Indexes objects in three levels: object type, owner's object id, then handle. The public
 * operations, generated by one macro, read the handle from a configuration where they need it,
 * take the lock and delegate to the TypeTables of that type, which keep two opposite maps per
 * owner in step. Entries hold raw pointers, so find checks the object id before handing one out.
 * The stored handle is a copy: a changed configuration takes effect here only with the next
 * insert.
 */
#include "tesk/driver/KeyDB.h"

#include <unordered_map>

#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/KeyAccess.h"
#include "tesk/driver/Network.h"
#include "tesk/driver/WebService.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Network.h"
#include "tesk/schema/WebService.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"

namespace tesk::driver {

namespace {

using RID = base::Unique::RID;
// Marks the absence of a handle; it is neither entered nor looked up, so objects without a handle
// never collide.
constexpr int noHandle = -1;

// An object under a handle. Objects are meant to leave through remove, but one destroyed
// without it must not be handed out: its object id (never reused) no longer finds it.
template <class T>
struct Entry {
    T* object = nullptr;
    // The base address, taken while the object lives, lets alive() compare pointers without
    // touching an object that may be destroyed.
    const base::Unique* unique = nullptr;
    RID rid = base::Unique::InvalidRID;

    bool alive() const { return base::Unique::find(rid) == unique; }
};

// One owner's table of one object type.
template <class T>
struct OwnerTable {
    // Set by the first insert. A device's table is filed under the device's id, so this field is
    // what lets dropDriver find it.
    RID driver = base::Unique::InvalidRID;
    std::unordered_map<int, Entry<T>> byHandle;
    // The inverse of byHandle: with A under 5, one map holds 5 to A and the other A's id to 5.
    // Each change must touch both, because this map being empty decides that the table goes.
    std::unordered_map<RID, int> handleOfObject;
};

// The owners' tables of one object type. Driver-owned objects never lose a handle to a
// newcomer; a device's blocks and datapoints do.
template <class T, bool DriverOwned>
struct TypeTables {
    static constexpr bool driverOwned = DriverOwned;
    std::unordered_map<RID, OwnerTable<T>> owners;

    // The pointer dies with the table, so look it up again after anything that may erase the
    // owner's entry.
    OwnerTable<T>* tableOf(RID owner) {
        auto it = owners.find(owner);
        return it != owners.end() ? &it->second : nullptr;
    }

    // The live holder of the handle; an entry whose object is gone is dropped.
    T* find(RID owner, int handle) {
        if (handle == noHandle) return nullptr;
        OwnerTable<T>* table = tableOf(owner);
        if (table == nullptr) return nullptr;
        auto it = table->byHandle.find(handle);
        if (it == table->byHandle.end()) return nullptr;
        if (it->second.alive()) return it->second.object;
        // This must come before the next erase, which invalidates the iterator the id is read
        // from.
        table->handleOfObject.erase(it->second.rid);
        table->byHandle.erase(it);
        // From here on table dangles if this was its last entry.
        if (table->handleOfObject.empty()) owners.erase(owner);
        return nullptr;
    }

    void remove(RID owner, const T& object) {
        auto t = owners.find(owner);
        if (t == owners.end()) return;
        OwnerTable<T>& table = t->second;
        // Searched by object id rather than by the current handle, since the configuration may
        // have changed since the object was entered.
        auto h = table.handleOfObject.find(object.getRID());
        if (h == table.handleOfObject.end()) return;
        auto e = table.byHandle.find(h->second);
        // The handle's entry goes only if it still names this object, so another holder would keep
        // its place.
        if (e != table.byHandle.end() && e->second.object == &object) table.byHandle.erase(e);
        table.handleOfObject.erase(h);
        if (table.handleOfObject.empty()) owners.erase(t);
    }

    // Enters the object under handle; a live holder is displaced only where the type allows it.
    void insert(RID owner, RID driver, T& object, int handle) {
        remove(owner, object);  // an entry under a handle the object no longer has
        if (handle == noHandle) return;
        if (driverOwned) {
            // The call to find also clears out a destroyed holder, freeing the handle. With a live
            // one the newcomer ends up unindexed: if A holds 7 and B moves from 3 to 7, B has
            // already left 3 and is found under neither.
            T* holder = find(owner, handle);
            if (holder != nullptr && holder != &object) return;
        }
        // Fetched only now because remove and find above may both have erased the owner's table;
        // the lookup creates it again if needed.
        OwnerTable<T>& table = owners[owner];
        if (table.driver == base::Unique::InvalidRID) table.driver = driver;
        auto it = table.byHandle.find(handle);
        // The displaced object's reverse entry has to go as well, or it would keep the table from
        // ever counting as empty.
        if (it != table.byHandle.end()) table.handleOfObject.erase(it->second.rid);
        table.byHandle[handle] = Entry<T>{&object, &object, object.getRID()};
        table.handleOfObject[object.getRID()] = handle;
    }

    // Moves the old holder's handle to the new one and drops the handle the new one had. With old
    // under 7 and new under 3, new ends under 7, 3 is free and old has no entry. Does nothing for
    // driver-owned types, or when the old holder is not indexed.
    void takeOver(RID owner, T& newHolder, T& oldHolder) {
        if (driverOwned || &newHolder == &oldHolder) return;
        OwnerTable<T>* table = tableOf(owner);
        if (table == nullptr) return;
        auto h = table->handleOfObject.find(oldHolder.getRID());
        if (h == table->handleOfObject.end()) return;
        // Copied because the map element it comes from is erased below, before the handle is used
        // again.
        const int handle = h->second;
        remove(owner, newHolder);
        table = tableOf(owner);  // still there: the old holder keeps it alive
        table->handleOfObject.erase(oldHolder.getRID());
        table->byHandle[handle] = Entry<T>{&newHolder, &newHolder, newHolder.getRID()};
        table->handleOfObject[newHolder.getRID()] = handle;
    }

    void dropDriver(RID driver) {
        for (auto it = owners.begin(); it != owners.end();) {
            // Compares the recorded driver instead of the table's key, so tables owned by devices
            // go too. The erase returns the next iterator, which keeps the loop valid.
            if (it->second.driver == driver)
                it = owners.erase(it);
            else
                ++it;
        }
    }
};

// The object id of the driver an object belongs to; the owner's when it has no driver.
template <class T>
RID driverOf(const T& object, const base::Unique& owner) {
    const Driver* driver = object.getDriver();
    return driver != nullptr ? driver->getRID() : owner.getRID();
}

}  // namespace

struct KeyDB::Tables {
    TypeTables<Network, true> networks;
    TypeTables<Channel, true> channels;
    TypeTables<Device, true> devices;
    TypeTables<Fb, false> fbs;
    TypeTables<Dp, false> dps;
    TypeTables<WebService, true> webServices;

    // The pointer argument only selects the overload and is never dereferenced, so callers without
    // an object pass a typed null.
    TypeTables<Network, true>& of(const Network*) { return networks; }
    TypeTables<Channel, true>& of(const Channel*) { return channels; }
    TypeTables<Device, true>& of(const Device*) { return devices; }
    TypeTables<Fb, false>& of(const Fb*) { return fbs; }
    TypeTables<Dp, false>& of(const Dp*) { return dps; }
    TypeTables<WebService, true>& of(const WebService*) { return webServices; }
};

KeyDB::KeyDB() : _tables(new Tables()) {}

KeyDB::~KeyDB() = default;

// ---- handles --------------------------------------------------------------------------------

int KeyDB::handleOf(const schema::Network& cfg) {
    // The network's meta block is only readable through its JSON form.
    json::Value out;
    cfg.toJson(out);
    // For example, {"meta":{"handle":12}} gives 12; a missing meta, one that is no object, or a
    // handle that is no integer gives -1.
    const json::Value* meta = out.isObject() ? out.findProperty("meta") : nullptr;
    const json::Value* handle = meta != nullptr && meta->isObject() ? meta->findProperty("handle") : nullptr;
    return handle != nullptr && handle->isInteger() ? handle->asInt32() : noHandle;
}
int KeyDB::handleOf(const schema::Channel& cfg) { return cfg.getMeta().getHandle(); }
int KeyDB::handleOf(const schema::Device& cfg) { return cfg.getMeta().getHandle(); }
int KeyDB::handleOf(const schema::fragment::DeviceFb& cfg) { return cfg.getMeta().getHandle(); }
int KeyDB::handleOf(const schema::fragment::DeviceDp& cfg) { return cfg.getCfg().getHandle(); }
int KeyDB::handleOf(const schema::WebService& cfg) { return cfg.getMeta().getHandle(); }

// ---- the per-type operations ----------------------------------------------------------------

#define TESK_KEYDB_TYPE(OBJ, CFG, OWNER_KIND)                                                            \
    int KeyDB::getKeyCount(const CFG&) const { return 1; }                                               \
    bool KeyDB::hasKey(int keyIndex, const CFG& cfg) const { return keyIndex == 0 && handleOf(cfg) != noHandle; } \
    int KeyDB::getOwnerKind(const CFG&) const { return OWNER_KIND; }                                     \
    OBJ* KeyDB::findByObject(const base::Unique& owner, int keyIndex, const CFG& cfg) const {            \
        return find(owner, keyIndex, cfg);                                                               \
    }                                                                                                    \
    OBJ* KeyDB::find(const base::Unique& owner, int keyIndex, const CFG& cfg) const {                    \
        if (keyIndex != 0) return nullptr;                                                               \
        const int handle = handleOf(cfg);                                                                \
        std::lock_guard<std::mutex> guard(_lock);                                                        \
        return _tables->of(static_cast<const OBJ*>(nullptr)).find(owner.getRID(), handle);              \
    }                                                                                                    \
    void KeyDB::takeOverKey(const base::Unique& owner, int keyIndex, OBJ& newHolder, OBJ& oldHolder) {   \
        if (keyIndex != 0) return;                                                                       \
        std::lock_guard<std::mutex> guard(_lock);                                                        \
        _tables->of(&newHolder).takeOver(owner.getRID(), newHolder, oldHolder);                          \
    }                                                                                                    \
    void KeyDB::insert(const base::Unique& owner, OBJ& object) {                                         \
        const CFG* cfg = KeyAccess::cfgOf(object);                                                       \
        const int handle = cfg != nullptr ? handleOf(*cfg) : noHandle;                                   \
        std::lock_guard<std::mutex> guard(_lock);                                                        \
        _tables->of(&object).insert(owner.getRID(), driverOf(object, owner), object, handle);           \
    }                                                                                                    \
    void KeyDB::removeByObject(const base::Unique& owner, OBJ& object) { remove(owner, object); }        \
    void KeyDB::remove(const base::Unique& owner, OBJ& object) {                                         \
        std::lock_guard<std::mutex> guard(_lock);                                                        \
        _tables->of(&object).remove(owner.getRID(), object);                                             \
    }

// Each line generates the full set of operations for one type. Only key index 0 exists;
// getKeyCount says 1 even for a configuration without a handle, which hasKey then reports as
// absent. The handle is read before the lock is taken, so the lock covers only table work. The
// const find may still drop a stale entry, and therefore needs the lock like the writers.
TESK_KEYDB_TYPE(Network, schema::Network, OK_Driver)
TESK_KEYDB_TYPE(Channel, schema::Channel, OK_Driver)
TESK_KEYDB_TYPE(Device, schema::Device, OK_Driver)
TESK_KEYDB_TYPE(Fb, schema::fragment::DeviceFb, OK_Device)
TESK_KEYDB_TYPE(Dp, schema::fragment::DeviceDp, OK_Device)
TESK_KEYDB_TYPE(WebService, schema::WebService, OK_Driver)
#undef TESK_KEYDB_TYPE

void KeyDB::dropDriver(base::Unique::RID driver) {
    // One lock spans all six types, so no other call sees a driver whose tables are only partly
    // gone.
    std::lock_guard<std::mutex> guard(_lock);
    _tables->networks.dropDriver(driver);
    _tables->channels.dropDriver(driver);
    _tables->devices.dropDriver(driver);
    _tables->fbs.dropDriver(driver);
    _tables->dps.dropDriver(driver);
    _tables->webServices.dropDriver(driver);
}

}  // namespace tesk::driver
