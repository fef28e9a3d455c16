#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "tesk/base/ITimerListener.h"
#include "tesk/base/TimerProxy.h"
#include "tesk/base/Uri.h"
#include "tesk/base/Unique.h"
#include "tesk/driver/Lifecycle.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/util/Redact.h"

namespace tesk::base {
class Timer;
}

namespace tesk::driver {

class Channel;
class Device;
class Driver;
class Fb;
class RestRequest;

// One value of a device's function block, "/~/" + device id + "/fb/" + block + "/dp/" +
// name: its configuration and value fragment (both live in the block's fragment, which the
// datapoint only points at), its status tags, its reads, polls and writes on the bus through
// the driver's bus strategy, and the rules that decide when its value goes outward. The
// driver creates datapoints through its factory createDp; a function block owns them. Bus
// results find a datapoint by its RID. Driver thread only.
class Dp : public base::Unique, public Lifecycle, public base::ITimerListener {
public:
    enum DpStatus : int32_t {
        DS_Offline = 0,
        DS_Invalid = 1,
        DS_TypeMismatch = 2,
        DS_Unknown = 3,
        DS_Alarm = 4,
        DS_Error = 5
    };

    // What is to be retried on the bus.
    enum PendingAction : int32_t {
        PendingAction_None = 0,
        PendingAction_Read = 1,
        PendingAction_Write = 2,
        PendingAction_ReadWrite = 3
    };

    static const std::string typeAny;       // "/~/type/value/any"
    static const std::string typeArray;     // "array"
    static const std::string typeBoolean;   // "boolean"
    static const std::string typeInteger;   // "integer"
    static const std::string typeNumber;    // "number"
    static const std::string typeObject;    // "object"
    static const std::string typeRawHex;    // "/~/type/value/rawHex"
    static const std::string typeResource;  // "/~/type/"
    static const std::string typeString;    // "string"

    // The status tag's text; the empty text for any other value.
    static const std::string& toString(DpStatus status);
    // The value-type text of a JSON type ("boolean" .. "object", raw hex for a buffer); the
    // empty text for null and anything else.
    static const std::string& toJsonString(json::JsonType type);
    // The inverse, by exact text; JT_Null for any other text.
    static json::JsonType fromTypeString(const std::string& text);

    // A new RID; first poll set, every other flag clear, no block, no configuration.
    Dp();
    Dp(const Dp&) = delete;
    Dp& operator=(const Dp&) = delete;
    // Frees the old configuration and the last propagated value and stops the timers; the
    // configuration belongs to the block's fragment and stays.
    ~Dp() override;

    // ---- overridable behaviour, in slot order ----------------------------------------------

    // REST requests below the datapoint; errors leave as a thrown error text.
    virtual void processRestGet(RestRequest& request);
    virtual void processRestPutFragment(RestRequest& request);
    virtual void processRestDeleteFragment(RestRequest& request);
    // The value fragment was changed by a request or the framework; a bus datapoint writes the
    // value when writeToBus is set.
    virtual void afterUpdateDat(bool writeToBus);
    // Whether value may be stored; valueType is the type the request named (empty: none).
    [[nodiscard]] virtual bool checkValue(json::Value* value, const std::string& valueType);
    [[nodiscard]] virtual bool isOffnet() const;
    [[nodiscard]] virtual bool isMaintenance() const;

protected:
    // PUT or DELETE of a member of the cfg (bracketed by beforeUpdate and afterUpdate) or of
    // the dat (written to the bus); the device's origin takes the change.
    virtual void processRest_Fragment(RestRequest& request);

public:
    virtual void inheritProperties(const schema::fragment::DeviceDp& old);
    virtual void inheritPropertiesToTemplate(schema::fragment::DeviceDp& templ) const;
    // False only for a datapoint of a network-interface device.
    [[nodiscard]] virtual bool isBusDp() const;

    // ---- life cycle ------------------------------------------------------------------------

    void keysUpdated() override;
    // Formats the value, clears the status, registers the keys, fills a default value, tells
    // the block and starts polling, heartbeat and maximum receive time.
    void afterCreate() override;
    // Keeps a copy of the datapoint's fragment in the device's origin until afterUpdate.
    void beforeUpdate() override;
    void afterUpdate() override;
    void beforeDelete() override;
    // After a received value: outward, or only into the device's origin while the value lies
    // within the threshold.
    void commit() override;

    // ---- timers ----------------------------------------------------------------------------

    bool beforeTimer(base::Timer& timer) override;
    // Heartbeat, throttle, maximum receive time and poll timer.
    void onTimer(base::Timer& timer) override;

    // ---- navigation and configuration ------------------------------------------------------

    Fb* getFb() const { return _fb; }
    void setFb(Fb* fb) { _fb = fb; }
    // The block's device, its channel and driver; null where a link is missing.
    Device* getDevice() const;
    Channel* getChannel() const;
    Driver* getDriver() const;

    // The datapoint's fragment in the block's configuration (not owned); may be null.
    const schema::fragment::DeviceDp* getCfg() const { return _cfg; }
    void setCfg(schema::fragment::DeviceDp* cfg) { _cfg = cfg; }
    // Mark the device changed first.
    schema::fragment::DeviceDp* getCfgChangeable();
    schema::fragment::dp::DriverDpCfgBase* cfgChangeable();
    schema::fragment::dp::Dat* datChangeable();
    // The configuration's driver part and the value fragment; null without configuration.
    const schema::fragment::dp::DriverDpCfgBase* cfg() const;
    const schema::fragment::dp::Dat* dat() const;
    // The copy taken by beforeUpdate; null outside an update.
    const schema::fragment::DeviceDp* getCfgOld() const { return _cfgOld.get(); }

    // The configured handle; -1 without configuration.
    int32_t getHandle() const;
    // The dat value; a null value without configuration.
    const json::Value& getCurrentValue() const;
    // Type "/~/type/cpCfg": a configuration property.
    bool isCp() const;
    // Dynamic type "virtual": never touches the bus.
    bool isVirtual() const;
    // Not virtual, and a bus datapoint.
    bool isRealBusDp() const;
    // The configured value type; empty without configuration.
    const std::string& getValueType() const;
    float getPollRate() const { return _pollRate; }

    // The block's URI + "dp" + the datapoint's name; an empty absolute URI without block or
    // device.
    base::Uri getUri() const;
    // getUri, and with a suffix its text plus the suffix, parsed again.
    base::Uri calculateUri(const std::string& suffix) const;
    // Block's readable name (or "/"), "/", label.
    std::string getReadableName() const;
    // The bus address as compact JSON; empty without configuration.
    std::string getAddressStr() const;
    // A value of this datapoint as log lines show it: masked whole where the datapoint's URL
    // names a secret, its secret members masked otherwise (util::Redact).
    [[nodiscard]] std::string toLogText(const json::Value& value, uint16_t indent = 0) const;
    // Open around a conversion of this datapoint's values: what the thread logs inside is masked
    // when the datapoint's URL names a secret (asked only if something is logged).
    [[nodiscard]] util::Redact::SecretScope secretScope() const;

    // The holder of the datapoint's key at a level: 1 the driver, 4 the channel, 5 the device,
    // 6 the block; null for any other level or a missing link.
    base::Unique* getKeyOwnerOfDp(int32_t level) const;

    // ---- flags -----------------------------------------------------------------------------

    bool isHidden() const { return _hidden; }
    void setHidden(bool on) { _hidden = on; }
    bool isFirstPoll() const { return _firstPoll; }
    void setFirstPoll(bool on) { _firstPoll = on; }
    bool isStatusChanged() const { return _statusChanged; }
    void setStatusChanged(bool on) { _statusChanged = on; }
    bool isGetRequested() const { return _getRequested; }
    void setGetRequested(bool on) { _getRequested = on; }
    bool isReadRequested() const { return _readRequested; }
    void setReadRequested(bool on) { _readRequested = on; }

    PendingAction getPendingAction() const { return _pendingAction; }
    // Raises the pending action to action; a higher one stays.
    void setPendingAction(PendingAction action);
    // Clears the pending action when it is at most action.
    void resetPendingAction(PendingAction action);

    // ---- status and value ------------------------------------------------------------------

    // Sets or removes a status tag of the value fragment; true when that changed it (which
    // also sets the status-changed flag).
    bool setStatus(DpStatus status, bool set);
    // The value fragment's "lastUpdate" becomes time (now when null), as ISO text.
    void setLastUpdateToNow(const timespec* time);
    // A null value takes the configured default, or for a configuration property the
    // decoding of zero bytes of its length.
    void checkDefaultValue();
    // A null value takes the decoding of zero bytes of the configured length; true when it
    // did.
    bool fillDatWithDefaultStructure();
    // Converts dat's value into valueType (dat's value type becomes it); false when the
    // value cannot be converted.
    bool convertValue(schema::fragment::dp::Dat& dat, const std::string& valueType) const;

    // ---- bus path --------------------------------------------------------------------------

    // A read: poll for polls and retries (low priority), not poll for a request (high).
    // maxAge in ms: negative takes the channel's default, 0 always reads. valueType: the type
    // a GET asked for, or null.
    void getValueFromBus(bool poll, int32_t maxAge, const std::string* valueType);
    // Writes the stored value; lowPrio for heartbeat, throttle and retries.
    void putValueToBus(bool lowPrio);
    // The result of a read; takes over value (may be null).
    void busValueReceived(bool success, json::Value* value, bool invalid, const std::string* valueType);
    // The result of a write.
    void busWriteAcknowledge(bool success);
    // Drops every queued bus call of this datapoint (each is reported as failed).
    void removePendingMessages();
    // Drops the queued read of this datapoint, unreported.
    void removePendingReads();
    // The poll period in ms, never below the timer resolution.
    long getEffectivePollRate() const;
    // The device came online: redo the pending action; true when something was done.
    bool goOnline();
    // The device is offline: try the pending action once; true when something was issued.
    bool tryGoOnline();
    // The device's online flag (true without device).
    bool getOnline() const;

    // ---- propagation -----------------------------------------------------------------------

    // The driver's throttled flag.
    bool isThrottling() const;
    // With formatting and raw-value returns switched on: the value becomes what its bus bytes
    // read back as.
    void checkRawValueChanges();
    // Sends the value outward: the whole dat for a null path, else the value's part at the
    // path.
    void propagateCurrentValue(const std::string* valuePath);
    // The refused value outward with HTTP status 500 (interface mode 1 only).
    void sendValueInvalid(const json::Value* value, std::string error) const;

    // ---- configuration outward -------------------------------------------------------------

    // Interface mode 1: a PUT of the configuration with the persist flag given.
    void sendCfgAsRestResponse(bool persist);

    // ---- address and forward connections ---------------------------------------------------

    // The plug-in's new bus address: stored, and outside interface mode 1 sent outward (the
    // device counts as clean again when it was before and the send went out). False, with
    // nothing changed, without configuration.
    bool setAddress(const schema::fragment::DpAddress& address);
    // A PUT of address to the datapoint's "cfg/address"; false (logged) when not sent.
    [[nodiscard]] bool sendAddress(const schema::fragment::DpAddress& address) const;
    // Adds, replaces (newTarget set) or removes (null) the forward to target of the whole dat
    // (wholeDat) or of its value; takes over newTarget. A new or changed target is sent
    // outward outside interface mode 1. False without configuration.
    bool setConnection(const Dp& target, bool wholeDat, schema::fragment::forward::Target* newTarget);
    // A PUT of target (DELETE when null) to "cfg/forward/" + key + "/" + targetUri, each one
    // segment; false (logged) for an empty key or target URI and when not sent.
    [[nodiscard]] bool sendForward(const std::string& key, const std::string& targetUri,
                                   const schema::fragment::forward::Target* target) const;

protected:
    long getFirstPollRate() const;
    void checkPollRate(bool force, bool first);
    void recheckPollRate();
    void checkMaxRcvTime();
    void recheckMaxRcvTime();
    void checkTimers(bool full);
    bool isInMinOffline() const;
    bool isInOfflineIhb() const;
    void setOnline(bool online);

    void checkPropagationHeartbeat();
    [[nodiscard]] bool checkPropagationThrottle();
    void recheckPropagationThrottle();
    [[nodiscard]] bool checkPropagationThreshold() const;

private:
    friend class DpImpl;
    friend class DpTestAccess;

    bool setStatus(const std::string& text, bool set);
    void clearStatus();
    void checkDpType(const json::Value& value);
    void checkRequestedValueType(const RestRequest& request);
    void formatValue();
    void setPropertiesFromCfg();
    void populateCfgOld();
    void deleteCfgOld();

    void requestDat(RestRequest& request);
    void updateWithReceivedValue(json::Value* value, const std::string* valueType, bool invalid);
    bool isBusDatapoint() const;

    void populateLastPropagatedValue();
    bool sendDat(const std::string* valueType) const;
    bool sendCurrentValue(const std::string* valuePath, const std::string* valueType, bool persist) const;

    bool _hidden : 1;
    bool _firstPoll : 1;
    bool _statusChanged : 1;
    bool _getRequested : 1;
    bool _readRequested : 1;
    Fb* _fb = nullptr;
    schema::fragment::DeviceDp* _cfg = nullptr;
    std::unique_ptr<schema::fragment::DeviceDp> _cfgOld;
    PendingAction _pendingAction = PendingAction_None;
    timespec _lastPropagationTime{0, 0};
    timespec _lastReceiveTime{0, 0};
    base::TimerProxy _heartbeatTimer;
    base::TimerProxy _throttleTimer;
    base::TimerProxy _maxReceiveTimer;
    base::TimerProxy _pollRateTimer;
    std::set<std::string> _requestedValueTypes;
    std::unique_ptr<json::Value> _lastPropagatedValue;
    float _pollRate = 0.0f;
};

}  // namespace tesk::driver
