#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "tesk/solo/Database.h"

namespace tesk::base {
class Message;
}
namespace tesk::json {
class Value;
}
namespace tesk::driver {
class RestRequest;
}

namespace tesk::solo {

class Master;

// The work of the standalone master, on the master's thread only: the request file, the
// document store and what goes to the driver.
class MasterImpl {
public:
    // The type prefixes of the documents handed to the driver at start, in that order, with
    // their discriminator.
    struct Propagated {
        int32_t discrim;
        const char* typePrefix;
    };
    static const Propagated propagationOrder[8];

    // The master is not owned; its router leads to the driver.
    MasterImpl(Master& master, const std::string& cfgFile);
    MasterImpl(const MasterImpl&) = delete;
    MasterImpl& operator=(const MasterImpl&) = delete;
    virtual ~MasterImpl();

    // A master message runs, a REST request is filed (onRestRequest), anything else is logged.
    void process(base::Message& message);

    // Loads the request file into the store, makes sure there is a driver document, sends the
    // store's documents to the driver in type order, then the "driverInited" command.
    void onStart();
    // Files what the driver sent outward.
    void onRestRequest(driver::RestRequest& request);
    // Applies one request to the store (its body is taken out); the id it produced, or -1.
    int32_t processRestRequest(driver::RestRequest& request);

    const Database& getStore() const { return _store; }
    // The store id of the driver document, -1 until known.
    int32_t getDriverId() const { return _driverId; }

private:
    void loadConfig();
    void processMacro(json::Value& value);
    void processBatch(json::Value& requests);
    int32_t processJsonRequest(json::Value& value);
    // Replaces every "$N" in the element's strings by the id that request N produced; false
    // when one N had none (that "$N" stays as it is).
    bool replaceBackrefs(json::Value& element, const std::map<int64_t, int32_t>& ids);

    int32_t processRestPost(driver::RestRequest& request);
    int32_t processRestPut(driver::RestRequest& request);
    int32_t processRestDelete(driver::RestRequest& request);
    // The position a whole-document PUT or DELETE addresses; false (logged) when the URL names
    // no document id that can be filed.
    bool documentPos(const driver::RestRequest& request, const char* where, Database::Pos& pos);

    void ensureDriver();
    void propagateConfig();
    void propagate(const Database::Pos& pos, const Database::Object& object);
    void propageteDriverInited();
    // A PUT of a copy of the value to the URL, or a DELETE without value, to the driver.
    void propagateAsRest(const std::string& url, const json::Value* value);

    Master& _master;
    std::string _cfgFile;
    Database _store;
    int32_t _driverId = -1;
};

}  // namespace tesk::solo
