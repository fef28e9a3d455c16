#pragma once
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DriverTestSupport.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/AbstractKeyDB.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Network.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/WebService.h"

namespace tesk::driver::app {
class ScannerApp;
}

namespace tesk::testing {

// Opens the driver's private registry operations for tests.
struct Registry {
    static std::string addInternalChannel(driver::Driver& d, driver::Channel* c);
    static std::string addInternalNetwork(driver::Driver& d, driver::Network* n);
    static std::string addInternalDevice(driver::Driver& d, driver::Device* v);
    static std::string addWebService(driver::Driver& d, driver::WebService* w);
    static driver::Document* getDocumentPrivate(driver::Driver& d, const std::string& id);
    static void setDefaultId(driver::Driver& d, const std::string& id, schema::Object* cfg);
    static void setIdFromUri(driver::Driver& d, const base::Uri& uri, schema::Object* cfg);
    static void addCommand(driver::Driver& d, const std::string& name, schema::fragment::Cmd* cmd,
                           driver::Document& master);
    static void getDoc(driver::Driver& d, schema::fragment::Cmd& cmd);
    static void setInitialized(driver::Driver& d);
    static void setScannerApp(driver::NetworkInterface& ni, const std::string& type, driver::app::ScannerApp* s);
    static bool checkDoubleIfaceHardwarePath(driver::Driver& d, const base::JsonSchema& object);
};

// A driver that is never started, with a capturing router, that handles requests as its loop
// does (errors logged, a commit after each) and notes the related-object GETs it is asked for.
class HandlerDriver : public driver::Driver {
public:
    explicit HandlerDriver(DriverInterfaceMode mode = DIM_Default);
    // Handles one request (taken over) as one queue record.
    void handle(driver::RestRequest* request);
    // The same for a new request of method, URL, body (JSON text, null: none) and message id.
    void handle(driver::RestRequest::Method method, const std::string& url, const char* body = nullptr,
                int64_t msgId = -1);

    using Driver::processRestPutChannel;

    CapturingRouter router;
    std::vector<std::string> relatedGets;  // URLs given to processRestGetRelatedObject
    std::vector<std::string> deleteStatus;  // URLs given to processRestDeleteStatus
    bool refuseNetworks = false;            // createNetwork gives null

protected:
    bool processRestGetRelatedObject(driver::RestRequest& request) override;
    driver::Network* createNetwork(const schema::Network* cfg) override;

public:
    void processRestDeleteStatus(driver::RestRequest& request) override;
    bool recordDeleteStatus = false;  // processRestDeleteStatus notes instead of handling
};

// Counts of the hooks a test document class saw, shared by the counted classes below.
struct Hooks {
    int created = 0;
    int updated = 0;
    int deleted = 0;
    int invalidated = 0;
    std::vector<std::string> commandUpdates;  // "name" or "name<-old" per beforeCommandUpdate
    bool* destroyed = nullptr;
};

template <class Base>
class Counted : public Base {
public:
    ~Counted() override {
        if (hooks.destroyed != nullptr) *hooks.destroyed = true;
    }
    void onCreate() override { ++hooks.created; }
    void onUpdate() override { ++hooks.updated; }
    void onDelete() override { ++hooks.deleted; }
    void onKeysInvalidated() override { ++hooks.invalidated; }
    void beforeCommandUpdate(driver::Command& command, const driver::Command* previous) override;
    Hooks hooks;
};

using TestChannel = Counted<driver::Channel>;
using TestNetwork = Counted<driver::Network>;
using TestWebService = Counted<driver::WebService>;
using TestDevice = Counted<driver::Device>;

// A document configuration of class S read from JSON text; the caller owns it.
template <class S>
S* cfgOf(const std::string& jsonText) {
    auto* cfg = new S();
    base::JsonParsingStack stack;
    EXPECT_TRUE(cfg->fromJson(json(jsonText), stack)) << jsonText << ": " << stack.getErrorString();
    return cfg;
}

// A key database that keys every object by the label of its meta block (key index 0) and,
// when the configuration's description is set, by that (key index 1). Key counts and owner
// kinds are set per type index; every call is noted.
class FakeKeyDB : public driver::AbstractKeyDB {
public:
    FakeKeyDB();

    int keyCount[6];
    int ownerKind[6];
    std::vector<std::string> calls;  // "insert", "remove", "takeOver 0" ...
    // (owner RID, key index, value) -> object
    std::map<std::tuple<int64_t, int, std::string>, const void*> entries;

#define TESK_FAKE_KEYDB_TYPE(OBJ, CFG)                                                                     \
    int getKeyCount(const CFG& cfg) const override;                                                       \
    bool hasKey(int keyIndex, const CFG& cfg) const override;                                              \
    int getOwnerKind(const CFG& cfg) const override;                                                       \
    OBJ* findByObject(const base::Unique& owner, int keyIndex, const CFG& cfg) const override;             \
    OBJ* find(const base::Unique& owner, int keyIndex, const CFG& cfg) const override;                     \
    void takeOverKey(const base::Unique& owner, int keyIndex, OBJ& newHolder, OBJ& oldHolder) override;    \
    void insert(const base::Unique& owner, OBJ& object) override;                                          \
    void removeByObject(const base::Unique& owner, OBJ& object) override;                                  \
    void remove(const base::Unique& owner, OBJ& object) override;
    TESK_FAKE_KEYDB_TYPE(driver::Network, schema::Network)
    TESK_FAKE_KEYDB_TYPE(driver::Channel, schema::Channel)
    TESK_FAKE_KEYDB_TYPE(driver::Device, schema::Device)
    TESK_FAKE_KEYDB_TYPE(driver::Fb, schema::fragment::DeviceFb)
    TESK_FAKE_KEYDB_TYPE(driver::Dp, schema::fragment::DeviceDp)
    TESK_FAKE_KEYDB_TYPE(driver::WebService, schema::WebService)
#undef TESK_FAKE_KEYDB_TYPE
};

// A driver whose key database is the given one.
class KeyedDriver : public driver::Driver {
public:
    explicit KeyedDriver(driver::AbstractKeyDB* db) : _db(db) {}
    driver::AbstractKeyDB* getKeyDB() override { return _db; }

private:
    driver::AbstractKeyDB* _db;
};

}  // namespace tesk::testing
