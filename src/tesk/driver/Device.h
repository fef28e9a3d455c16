#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "tesk/base/ITimerListener.h"
#include "tesk/base/ProgId.h"
#include "tesk/base/Timer.h"
#include "tesk/driver/TDocument.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/LoggedStatus.h"

namespace tesk::base {
class Uri;
}
namespace tesk::driver::app {
class ScannerApp;
}

namespace tesk::driver {

class Channel;
class CmdTableWrapper;
class Command;
class DeviceImpl;
class Dp;
class Fb;
class NetworkInterface;
class RestRequest;

// The base of every device document of a driver ("/~/" + id, a schema::Device
// configuration). The driver creates devices through Driver::createDevice, keeps them in its
// registry and drives their life cycle; a device is bound to the channel its meta link
// "channel" names. It owns its function blocks (one per entry of the configuration's "fb"
// map), mirrors its online, error and condition flags into the meta status, holds back an
// offline report for the channel's offline delay, retries an offline device after the
// channel's minimum offline time, re-runs pending device commands on a timer and records
// when each status was last set and cleared. Driver thread only.
class Device : public TDocument<schema::Device>, public base::ITimerListener {
public:
    enum Category : int32_t { Cat_Standard = 0, Cat_NetworkInterface = 1 };

    // Function-block id -> block, ascending ids; the device owns the blocks.
    using FbMap = std::map<std::string, Fb*>;

    // Names of the meta status entries.
    static const std::string statusOffline;    // "offline"
    static const std::string statusError;      // "error"
    static const std::string statusCondition;  // "condition"
    // Names of the device commands.
    static const std::string commandRequestTemplate;   // "requestTemplate"
    static const std::string commandAddObject;         // "addObject"
    static const std::string commandRequestStatusLog;  // "requestStatusLog"

    Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    // Stops the timers, deletes every function block, then the implementation object.
    ~Device() override;

    // ---- document hooks ---------------------------------------------------------------------

    // Keeps the driver's count of changed devices: up by one on false -> true, down by one on
    // true -> false; setting the present value changes nothing.
    void setCfgChanged(bool changed) override;
    // Copies this device's meta properties into a template document (a device document).
    void inheritPropertiesToTemplate(schema::Object& templateCfg) const override;
    // Before the driver is initialised a "requestStatusLog" result restores the status log.
    void afterCommandUpdate(Command& command) override;
    // Poll-rate commands, "requestTemplate", "addObject"; anything else as every document.
    void afterServiceCommand(Command& command) override;
    // The document's changes, then those of the function blocks and datapoints.
    void propagateChanges() override;
    // Adds "meta/channel" for a channel of another driver and "meta/interface".
    void getRelatedObjects(LinkMap& links) override;
    // Stamps the status log; false for an empty name.
    bool addLastLoggedStatus(const std::string& name, bool toFault) override;

    // ---- device operations, in slot order ---------------------------------------------------

    // The device's own network interface, or its channel's; null when none.
    virtual NetworkInterface* getNetworkInterface();
    // The scanner of that type of the network interface; null when none.
    virtual app::ScannerApp* getScanner(const std::string& scannerType);
    // Registers the device with the channel's default scanner.
    virtual void addToScannerExisting();
    // Whether the device may try to reach its device; true here.
    [[nodiscard]] virtual bool canTryGoOnline() const;
    // A GET of the device or a part of it.
    virtual void processRestGet(RestRequest& request);
    // False keeps the device when the platform deletes it; true here.
    [[nodiscard]] virtual bool checkDeletionAllowed();
    // Reads the device; nothing here (the plug-in polls its device).
    virtual void poll();
    // Answers "requestStatusLog" with the status log.
    virtual void requestStatusLog();
    // Hooks around the template requests; nothing here.
    virtual void onRequestTemplate();
    virtual void onRequestTypeForProgId();
    virtual void onNoTemplateFound();
    virtual void onAppliedRequestedTemplate();
    // "addObject": a new function block named by the command; false for other commands.
    [[nodiscard]] virtual bool handleAddObjectCommand(Command& command);
    [[nodiscard]] virtual bool processCmdAddObject(CmdTableWrapper& commands);
    // Links the driver's first channel when the device has no channel link.
    virtual void setDefaultChannel();
    // The bound channel changed; nothing here.
    virtual void onChannelChanged();
    virtual void processRestGetFbList(RestRequest& request);
    virtual void processRestGetFb(RestRequest& request);
    virtual void processRestGetDpList(RestRequest& request);
    virtual void processRestGetDp(RestRequest& request);
    // Errors leave as a thrown error text (std::string).
    virtual void processRestPutFb(RestRequest& request);
    virtual void processRestDeleteFb(RestRequest& request);
    // Asks the function blocks to reach the device.
    virtual void tryGoOnline();

    // PUT and DELETE below the device's URL; errors leave as a thrown error text.
    virtual void processRestPutFragment(RestRequest& request);
    virtual void processRestDeleteFragment(RestRequest& request);

    // ---- life cycle ------------------------------------------------------------------------

    // Keys of the device in the plug-in's key database.
    void keysUpdated() override;
    // Status, program id, function blocks, channel and keys from the configuration.
    void afterCreate() override;
    void afterUpdate() override;
    // The function blocks, keys and scanner registration go first.
    void beforeDelete() override;
    // The document's commit, then the function blocks are bound again.
    void commit() override;

    // ---- timers ------------------------------------------------------------------------------

    void onTimer(base::Timer& timer) override;

    // ---- category and channel -----------------------------------------------------------

    Category getCategory() const { return _category; }
    bool isNetworkInterface() const { return _category == Cat_NetworkInterface; }

    // The channel bound to this device; null when none. The device does not own it.
    Channel* getChannel() const { return _channel; }
    // Binds the channel (null: none). A device that is also a network interface becomes the
    // channel's network interface.
    void setChannel(Channel* channel);
    // The meta link "channel"; the empty text when there is none.
    const std::string& getChannelLink() const;
    // Marks the device changed and sets the meta link "channel"; nothing without configuration.
    void setChannelLink(const std::string& uri);
    // The meta label, or the empty text; for log lines.
    const std::string& getReadableName() const;

    // The scanner app that created this device (the driver's record); null when none.
    app::ScannerApp* getScannerApp() const;
    // Registers or unregisters the device id with the scanner of the type; the no-argument
    // remove uses the channel's default scanner type.
    void addToScannerExisting(const std::string& scannerType);
    void removeFromScannerExisting(const std::string& scannerType);
    void removeFromScannerExisting();

    // ---- status ------------------------------------------------------------------------------

    bool getOnline() const { return _online; }
    bool hasError() const { return _addressError; }
    bool getAddressError() const { return _addressError; }
    bool hasCondition() const { return _condition; }
    // The device is reachable (true) or not; offline may be held back by the channel's delay.
    void setOnline(bool online);
    // The error flag; an error takes the device offline.
    void setAddressError(bool error);
    void setCondition(bool condition);
    // While the minimum offline time runs: the device is not to be read.
    bool isInMinOffline() const { return _minOfflineTimer.getRunning(); }
    // While the offline report is held back: failures are not to mark the datapoints offline.
    bool isInOfflineIhb() const { return _offlineIhbTimer.getRunning(); }
    // The device sits on a host of host type "local".
    bool isLocal() const { return _local; }
    // Status name -> last times it was set ("toFault") and cleared ("toNormal").
    const schema::fragment::LoggedStatus& getLastLoggedStatus() const { return _lastLoggedStatus; }

    // Starts the command retry (period ms, re-armed by each run) when ms >= 1, else stops it.
    void startCommandRetryTimer(int32_t ms);
    bool isCommandRetryRunning() const { return _commandRetryTimer.getRunning(); }

    // ---- program id and templates -------------------------------------------------------

    bool isCreateFromBus() const { return _createFromBus; }
    void setCreateFromBus(bool on) { _createFromBus = on; }
    const base::ProgId& getProgId() const { return _progId; }
    // The program id from meta "programId" (all zero unless it reads as exactly 8 bytes).
    void checkProgIdFromCfg();
    // Marks the device changed; meta "programId" and the program id become progId.
    void setProgId(const base::ProgId& progId);
    // The program id of the configuration before the running update; zero without.
    base::ProgId getPreviousProgId() const;
    // Asks the platform for the device's template, or for the type of its program id;
    // nothing for a network interface or without driver.
    void requestTemplate();
    void requestTypeForProgId();
    // Asks the platform for the template of a new datapoint's or block's type.
    void requestObjectType(Dp& dp);
    void requestObjectType(Fb& fb);
    // A document the plug-in built from the device itself (taken over): applied as if the
    // platform had sent it, and sent outward unless the device has no platform id yet.
    // Discarded unless the device is to be created from the bus.
    void createdFromBus(schema::Device* cfg);
    // Existing blocks hand their data to the template's blocks of the same key.
    void inheritFbsToTemplate(schema::Device& templateCfg) const;

    // ---- function blocks and their origin -----------------------------------------------

    // The poll-rate store and the origin operations by id.
    DeviceImpl& getImpl() { return *_impl; }
    const DeviceImpl& getImpl() const { return *_impl; }

    const FbMap& getFbs() const { return _fbs; }
    // A new block bound to a copy of templ (an empty fragment without one) under id, stored in
    // the configuration's "fb" map; null for an empty or taken id or when the driver makes no
    // block. An empty meta type becomes "/~/type/schema/fb/device".
    Fb* addFb(const std::string& id, const schema::fragment::DeviceFb* templ);
    // Deletes the block and its fragment; false without configuration or block.
    bool deleteFb(const std::string& id);
    // Deletes every block and the configuration's "fb" map.
    void deleteFbs();
    // Deletes the function blocks whose ids are not in keep (each after its beforeDelete); the
    // configuration is not touched. Nothing without configuration.
    void cleanupFbs(const std::set<std::string>& keep);
    // The function block of the URI's block id, and its datapoint of the URI; null when
    // either is missing.
    Fb* getFb(const base::Uri& uri) const;
    Dp* getDp(const base::Uri& uri) const;
    Fb* getFbByName(const std::string& id) const;
    // The id under which fb is held; the empty text when it is not one of these blocks.
    const std::string& getFbId(const Fb& fb) const;
    // The origin copy's fragment of fb; null without origin, id or fragment.
    const schema::fragment::DeviceFb* getFbOrigin(const Fb& fb) const;

    // Record in the origin copy what the datapoint or block holds now, so that it is not
    // sent again; nothing without origin.
    void applyDatChangesToOrigin(const Dp& dp);
    void applyDpChangesToOrigin(const Dp& dp);
    void applyDpAddressChangesToOrigin(const Dp& dp);
    void applyDpForwardChangesToOrigin(const Dp& dp, const std::string& forwardKey, const std::string& targetKey);
    void applyFbChangesToOrigin(const Fb& fb);

protected:
    void goOnline();
    void goOffline();
    // True while the offline report is to be held back.
    bool checkOfflineDelay();
    void recheckMinOfflineTime();
    void updateOnline();
    void updateError();
    void updateCondition();
    // Each throws "The object has no config" without configuration.
    void updateOnlineStatusFromCfg();
    void updateErrorStatusFromCfg();
    void updateConditionStatusFromCfg();
    void checkLocal();
    // The command retry: pending device commands run again.
    void checkCommands();
    // Queued bus calls of the device and of its blocks go.
    void removePendingMessages();
    void checkTypeChange();
    void checkCreateFromBus();

    // Creates the block for fragment (kept by the configuration) through the driver's
    // factory, binds and registers it and runs its afterCreate; null when none is made.
    Fb* addNewFb(const std::string& id, schema::fragment::DeviceFb* fragment);
    void deleteFb(FbMap::iterator position);
    void updateFb(bool ignoreExisting, Fb& fb, schema::fragment::DeviceFb* fragment);
    // Throws "The object has no config" without configuration.
    void updateFbs(bool ignoreExisting);

private:
    friend class NetworkInterface;
    friend class DeviceImpl;
    friend class DeviceTestAccess;
    friend class DriverImpl;
    void setCategory(Category category) { _category = category; }
    // The origin copy's fragment of fb, created empty when the origin has none; null without
    // origin or id.
    schema::fragment::DeviceFb* getFbOriginChangeable(const Fb& fb);
    // The delayed offline step shared by the status operations.
    void reportOffline();
    // The channel's meta block; null without channel or configuration.
    const schema::Channel::Meta* channelMeta() const;

    std::unique_ptr<DeviceImpl> _impl;
    Channel* _channel = nullptr;
    FbMap _fbs;
    Category _category = Cat_Standard;
    bool _online = true;
    bool _addressError = false;
    bool _condition = false;
    bool _createFromBus = false;
    bool _local = false;
    base::ProgId _progId;
    timespec _offlineSince{0, 0};
    base::Timer _minOfflineTimer;
    base::Timer _offlineIhbTimer;
    base::Timer _commandRetryTimer;
    schema::fragment::LoggedStatus _lastLoggedStatus;
};

// "Cat_Standard", "Cat_NetworkInterface"; "(unknown)" for any other value.
const char* toString(Device::Category category);

}  // namespace tesk::driver
