#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/DomainId.h"
#include "tesk/driver/Network.h"
#include "tesk/json/Value.h"

namespace tesk::lon_driver {

class LonDriver;

// The LON driver's network document ("/~/type/network/LON"): the LON domain of the
// installation (address member "domain", entry "0"), the network handle in the driver's
// network id pool and the management service and mode, which it hands to the driver when
// created or changed. Serves the network's service commands. Driver thread only.
class DriverNetwork : public driver::Network {
public:
    DriverNetwork();
    ~DriverNetwork() override;

    void inheritProperties(const schema::Object& previous) override;
    void onServiceCommand(driver::Command& command) override;
    // Clears what does not make two network configurations differ.
    void stripCfgForCompare(schema::Object& cfg) override;
    void onCreate() override;
    void onUpdate() override;
    void onDelete() override;

    // The "domainId" of the domain entry index as bytes; an empty id when there is none.
    DomainId getDomain(int32_t index) const;
    // Writes the domain into the entry index when that entry exists.
    void setDomain(const DomainId& domain, int32_t index);
    // A copy of the domain entry index; null type when there is none.
    json::Value getDomainEntry(int32_t index) const;
    // Makes sure the address holds a "domain" object with entry "0".
    void ensureDomainObject();
    // Adds the entry index with an empty domain when it is missing.
    static void ensureDomainEntry(json::Value& domainObject, int32_t index);

    // The handle (-1 when absent or without configuration).
    int32_t getHandle() const;
    // Keeps a free, valid handle; takes the pool's lowest free one otherwise; -1 stays.
    void validateHandle();
    // Moves the handle in the driver's network id pool and writes it.
    void setHandle(int32_t h);
    // "networkManagementService": 1 standalone, 2 managed.
    int32_t getManagementService() const;
    // "networkManagementMode": 1 onnet, 2 offnet, 3 maintenance.
    int32_t getManagementMode() const;

    // The creators' hook of the derived settings.
    virtual void initialize();

private:
    LonDriver* lonDriver() const;
    // The configuration's meta block as JSON (an empty object without configuration).
    json::Value metaJson() const;
    // Writes meta back into the configuration; false when it does not read.
    bool storeMeta(const json::Value& meta);
    void applyToDriver();
    // A domain entry 0 that is not a whole domain id (an "address", "domain" or entry of
    // another kind, a "domainId" that is no text of hex digits for 0, 1, 3 or 6 bytes) is
    // refused with an error line: the entry before the change comes back (for a new network
    // the driver's domain).
    void keepUsableDomain(const char* function);
    // Marks h used and writes it, releasing nothing.
    void writeHandle(int32_t h);
};

}  // namespace tesk::lon_driver
