#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "tesk/base/Unique.h"
#include "tesk/driver/AbstractKeyDB.h"

namespace tesk::driver {

// A key database over one key per object: the handle of its configuration's meta block (the
// datapoint's configuration handle), where -1 means none. The driver owns the tables of its
// networks, channels, devices and web services; a device owns those of its function blocks
// and datapoints. Each owner's table is kept by the owner's object id and indexes its objects
// by handle and by object id; it is made on first use.
//
// A handle held by one object is never taken from it by another driver-owned object: the
// newcomer is simply not entered until its handle is free (such objects choose a new handle
// and announce it with keysUpdated). Among a device's blocks and datapoints the newest
// holder of a handle is found; configurations are never changed here, since several
// datapoints of one device may share a network-variable index.
//
// A table that loses its last object goes. One instance may serve several drivers in turn:
// dropDriver forgets every table of a driver that goes away, its devices' included. The
// database never owns the objects it indexes; one destroyed without being removed is no
// longer found (its object id is checked). Driver thread only, as the object ids are; calls
// are serialised by a lock of its own.
class KeyDB : public AbstractKeyDB {
public:
    KeyDB();
    ~KeyDB() override;
    KeyDB(const KeyDB&) = delete;
    KeyDB& operator=(const KeyDB&) = delete;

    // The handle of a configuration; -1 when it has none.
    [[nodiscard]] static int handleOf(const schema::Network& cfg);
    [[nodiscard]] static int handleOf(const schema::Channel& cfg);
    [[nodiscard]] static int handleOf(const schema::Device& cfg);
    [[nodiscard]] static int handleOf(const schema::fragment::DeviceFb& cfg);
    [[nodiscard]] static int handleOf(const schema::fragment::DeviceDp& cfg);
    [[nodiscard]] static int handleOf(const schema::WebService& cfg);

    // Forgets the tables of the driver with that object id and of its devices.
    void dropDriver(base::Unique::RID driver);

#define TESK_KEYDB_TYPE(OBJ, CFG)                                                                        \
    int getKeyCount(const CFG& cfg) const override;                                                     \
    bool hasKey(int keyIndex, const CFG& cfg) const override;                                            \
    int getOwnerKind(const CFG& cfg) const override;                                                     \
    OBJ* findByObject(const base::Unique& owner, int keyIndex, const CFG& cfg) const override;           \
    OBJ* find(const base::Unique& owner, int keyIndex, const CFG& cfg) const override;                   \
    void takeOverKey(const base::Unique& owner, int keyIndex, OBJ& newHolder, OBJ& oldHolder) override;  \
    void insert(const base::Unique& owner, OBJ& object) override;                                        \
    void removeByObject(const base::Unique& owner, OBJ& object) override;                                \
    void remove(const base::Unique& owner, OBJ& object) override;
    TESK_KEYDB_TYPE(Network, schema::Network)
    TESK_KEYDB_TYPE(Channel, schema::Channel)
    TESK_KEYDB_TYPE(Device, schema::Device)
    TESK_KEYDB_TYPE(Fb, schema::fragment::DeviceFb)
    TESK_KEYDB_TYPE(Dp, schema::fragment::DeviceDp)
    TESK_KEYDB_TYPE(WebService, schema::WebService)
#undef TESK_KEYDB_TYPE

private:
    struct Tables;
    mutable std::mutex _lock;
    std::unique_ptr<Tables> _tables;
};

}  // namespace tesk::driver
