#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "ZOV_driver/binding/AddressConfigTable.h"
#include "ZOV_driver/binding/DeviceBindingTables.h"
#include "ZOV_driver/binding/NvConfigTable.h"

namespace tesk::lon_driver {

class BindingDp;
class DriverDevice;
class NeuronId;

// The binding state the driver computes for one LON device: its address, alias and proxy-route
// tables, the NV and address configuration tables (as queried and as computed), the table sizes
// from the interface file and whether the device still has to be sent its tables. A mixin of
// the device, which owns it; driver thread only.
class DriverDeviceBinding {
public:
    using AddressRecord = std::array<uint8_t, 10>;
    using AliasRecord = std::array<uint8_t, 10>;
    using ProxyRouteRecord = std::array<uint8_t, 12>;

    // Index and selector markers.
    static constexpr int32_t noIndex = 65535;
    static constexpr int32_t unboundSelectorBase = 16383;
    // How long a table change waits before the tables are sent, unless the driver says.
    static constexpr int32_t bindingUpdateDelayMs = 20000;
    static const char* const status_bindingNotSynced;  // "BindingNotSynced"

    // The expanded version request to a device, made by whoever holds the host network
    // interface (under the stack lock): by Neuron ID when id is not null, else by subnet/node.
    enum QueryResult { QR_NoInterface, QR_Failed, QR_Answered };
    using VersionQuery = std::function<QueryResult(const NeuronId* id, int32_t subnet, int32_t node, int32_t timerMs,
                                                   int32_t retries, int32_t& version, int32_t& capabilities)>;

    explicit DriverDeviceBinding(DriverDevice* owner);
    DriverDeviceBinding(const DriverDeviceBinding&) = delete;
    DriverDeviceBinding& operator=(const DriverDeviceBinding&) = delete;
    ~DriverDeviceBinding();

    // ---- table edits -------------------------------------------------------------------
    // Each returns the index of the matching record, appending one when none matches; every
    // change marks the tables for sending (setBindingNeedsUpdate(true, true)).
    int32_t AddAddressTableEntry();  // turnaround
    // Subnet/node record of target; -1 without target or when its subnet or node is below 1.
    int32_t AddAddressTableEntry(const DriverDevice* target, int32_t primaryProxy, int32_t alternateProxy);
    // Group record; size and member do not take part in the match.
    int32_t AddAddressTableEntry(int32_t groupId, int32_t groupSize, int32_t member, int32_t primaryProxy,
                                 int32_t alternateProxy);
    int32_t addBroadcastAddressTableEntry(int32_t subnet, int32_t primaryProxy, int32_t alternateProxy);
    // The alias of dp's NV for selector through the address index (negative: none); 0
    // without dp. A record for the same selector, direction, address and NVs is reused.
    int32_t AddAliasTableEntry(const BindingDp* dp, int32_t selector, int32_t addressIndex, int32_t serviceType,
                               bool turnaround);

    // Removes the record unless a datapoint (unless force) or an alias still uses it; the
    // references behind it move down and its proxy routes go when nothing else uses them.
    bool DeleteAddressTableEntry(int32_t index, bool force);
    bool DeleteGroupAddressTableEntry(int32_t groupId);
    // True when at least one alias went; the address records they used go when unused.
    bool DeleteAliasTableEntry(int32_t selector, int32_t hostNvIndex);
    bool DeleteAliasTableEntry(const BindingDp* dp);
    bool DeleteAliasTableEntry(int32_t addressIndex);
    bool DeleteProxyRouteTableEntry(int32_t index, bool force);
    [[nodiscard]] bool FindAliasTableEntry(int32_t selector) const;
    // Index of the first subnet/node record for target (record copied to *record when given);
    // -1 when none or when target has no subnet/node.
    int32_t getAddressTableEntry(const DriverDevice* target, AddressRecord* record = nullptr) const;
    // Subnet/node records for (oldSubnet, oldNode) take device's current subnet and node.
    void ChangeAddressTableEntry(const DriverDevice* device, int32_t oldSubnet, int32_t oldNode);
    // The owner's subnet/node changed: every device's records follow it (standalone only).
    void changeBindingDestinations(int32_t oldSubnet, int32_t oldNode);
    void AdjustAddressTableReference(int32_t removedIndex);
    void AdjustProxyRouteTableReference(int32_t removedProxyIndex);

    // ---- binding maintenance -----------------------------------------------------------
    // Marks (or clears) the need to send the tables and, when set, starts the owner's binding
    // message timer; a set request is ignored where bindings are not managed.
    void setBindingNeedsUpdate(bool needsUpdate, bool alsoUpdateStatus);
    [[nodiscard]] bool getBindingNeedsUpdate() const { return _bindingNeedsUpdate; }
    // Re-binds every source that targets dp.
    void CheckAllDpSelectorForBindings(const BindingDp* dp);
    // Re-binds every source that targets the owner.
    void RebindDestination();
    // Drops the records of other devices that address the owner, then re-binds their sources.
    void resetBindingForDestinations();
    // The same for an owner that had (subnet, node) before its address was cleared.
    void resetBindingForDestinations(int32_t subnet, int32_t node);
    [[nodiscard]] std::vector<BindingDp*> getDpsBoundToSelector(const BindingDp* dp) const;
    [[nodiscard]] std::vector<BindingDp*> getSourceDpsForDevice(int32_t deviceId) const;
    // Ids of the devices with a datapoint or an alias of that selector and direction.
    void collectBindingTargets(int32_t selector, int32_t direction, std::set<int32_t>& deviceIds) const;
    // The owner's datapoints take their selectors from table (unbound where it has no entry).
    void applyQueriedNvConfig(const NvConfigTable& table);
    void buildBindingTables();
    void buildNvConfigTable();
    void buildAddressConfigTable();
    // Queries the device once for its expanded version and capabilities.
    bool initExpandedVersionCapabilities(const VersionQuery& query);
    // What a version request brought (QR_NoInterface: it could not go out; nothing is kept);
    // true when it counts as asked.
    bool applyVersionAnswer(QueryResult result, int32_t version, int32_t capabilities);
    [[nodiscard]] bool isVersionQueried() const { return _versionQueried; }
    [[nodiscard]] bool isSetNvByIndexSupported(const VersionQuery& query);
    // How the device's NVs are written: by index (its capability says so; asks once), else by
    // index in the expanded form (it takes the expanded commands), else by selector. Both
    // by-index forms stay off once the device refused an update by index.
    [[nodiscard]] bool usesSetNvByIndex(const VersionQuery& query);
    [[nodiscard]] bool usesExtendedUpdate() const;
    // Either by-index form is in use (without asking the device).
    [[nodiscard]] bool updatesNvByIndex() const;
    void disableNvUpdateByIndex();
    // The counts, and with withTables the tables as they stand (build them first), as the
    // commissioning and send-binding requests carry them.
    void copyBindingTables(DeviceBindingTables& out, bool withTables) const;
    // Table sizes from the interface file, once (nothing in driver mode "lns"). When they give
    // the tables other room, the owner's bindings are worked out again (rebindForTableSizes).
    void loadTableSizes(bool lnsMode = false);
    void reloadTableSizes(bool lnsMode = false);
    void restoreBindingState();
    // Once the driver is initialised: the owner's outputs and every source that targets the
    // owner work their bindings out again, for sizes that arrived after the bindings were made.
    void rebindForTableSizes();
    // Not an RNI, not the local network interface, no router.
    [[nodiscard]] bool isBindingSupported() const;

    // ---- tables ------------------------------------------------------------------------
    std::vector<AddressRecord>& getAddressTable() { return _addressTable; }
    const std::vector<AddressRecord>& getAddressTable() const { return _addressTable; }
    std::vector<AliasRecord>& getAliasTable() { return _aliasTable; }
    const std::vector<AliasRecord>& getAliasTable() const { return _aliasTable; }
    std::vector<ProxyRouteRecord>& getProxyRouteTable() { return _proxyRouteTable; }
    const std::vector<ProxyRouteRecord>& getProxyRouteTable() const { return _proxyRouteTable; }
    NvConfigTable& getQueriedNvConfig() { return _queriedNvConfig; }
    AddressConfigTable& getQueriedAddressConfig() { return _queriedAddressConfig; }
    const NvConfigTable& getNvConfig() const { return _nvConfig; }
    const AddressConfigTable& getAddressConfig() const { return _addressConfig; }
    [[nodiscard]] int32_t getAddressHighWater() const { return _addressHighWater; }
    [[nodiscard]] int32_t getAliasHighWater() const { return _aliasHighWater; }
    [[nodiscard]] int32_t getNvCount() const { return _nvCount; }
    [[nodiscard]] int32_t getAliasCount() const { return _aliasCount; }
    [[nodiscard]] int32_t getAddressCount() const { return _addressCount; }
    // Sizes as the interface file would give them (also for both table pairs).
    void setTableSizes(int32_t addressCount, int32_t aliasCount, int32_t nvCount);
    [[nodiscard]] bool areTableSizesLoaded() const { return _tableSizesLoaded; }
    [[nodiscard]] bool hasExpandedNetworkManagement() const { return _expandedNm; }

    // Selector of an alias record (14 bits).
    [[nodiscard]] static int32_t aliasSelector(const AliasRecord& record);
    [[nodiscard]] static int32_t aliasAddressIndex(const AliasRecord& record);
    [[nodiscard]] static int32_t aliasHostNvIndex(const AliasRecord& record);

protected:
    DriverDevice* getBindingOwner() const { return _bindingOwner; }

private:
    int32_t addAddressRecord(const AddressRecord& record, bool group, const char* kind);
    int32_t findAddressRecord(const std::function<bool(const AddressRecord&)>& match) const;
    void removeAliasAt(size_t position);
    void removeAddressAt(size_t position);
    bool deleteAliases(const std::function<bool(const AliasRecord&)>& match);
    void updateBindingStatus();
    void startBindingTimer();

    DriverDevice* _bindingOwner;
    NvConfigTable _queriedNvConfig;
    AddressConfigTable _queriedAddressConfig;
    NvConfigTable _nvConfig;
    AddressConfigTable _addressConfig;
    std::vector<AliasRecord> _aliasTable;
    std::vector<AddressRecord> _addressTable;
    std::vector<ProxyRouteRecord> _proxyRouteTable;
    bool _versionQueried = false;
    uint8_t _commandVersion = 0;
    uint16_t _capabilities = 0;
    bool _setNvByIndexSupported = false;
    bool _nvUpdateByIndexOff = false;
    bool _bindingNeedsUpdate = false;
    int32_t _addressHighWater = 0;
    int32_t _aliasHighWater = 0;
    int32_t _nvCount = 0;
    int32_t _aliasCount = 0;
    int32_t _addressCount = 0;
    bool _tableSizesLoaded = false;
    bool _expandedNm = false;
};

}  // namespace tesk::lon_driver
