#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "tesk/base/ITimerListener.h"
#include "tesk/driver/TDocument.h"
#include "tesk/schema/Device.h"

namespace tesk::base {
class Uri;
}

namespace tesk::driver {

class Channel;
class DeviceImpl;
class Dp;
class Fb;
class NetworkInterface;
class RestRequest;

// The base of every device document of a driver ("/~/" + id, a schema::Device
// configuration). The driver creates devices through Driver::createDevice, keeps them in its
// registry and drives their life cycle; a device is bound to the channel its meta link
// "channel" names. This base holds what the registry, the driver's handlers, the function
// blocks and their datapoints rely on: the category, the channel binding, the hooks they call,
// the function blocks (owned, one per entry of the configuration's "fb" map), the online flag
// and the count of changed devices. Driver thread only.
class Device : public TDocument<schema::Device>, public base::ITimerListener {
public:
    enum Category : int32_t { Cat_Standard = 0, Cat_NetworkInterface = 1 };

    // Function-block id -> block, ascending ids; the device owns the blocks.
    using FbMap = std::map<std::string, Fb*>;

    Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    // Deletes every function block, then the implementation object.
    ~Device() override;

    // Keeps the driver's count of changed devices: up by one on false -> true, down by one on
    // true -> false; setting the present value changes nothing.
    void setCfgChanged(bool changed) override;

    // Keys of the device in the plug-in's key database.
    void keysUpdated() override;

    // ---- hooks the driver's handlers call ---------------------------------------------------

    // Whether the device may try to reach its device; true here.
    [[nodiscard]] virtual bool canTryGoOnline() const;
    // A GET of the device or a part of it; nothing is answered here.
    virtual void processRestGet(RestRequest& request);
    // False keeps the device when the platform deletes it; true here.
    [[nodiscard]] virtual bool checkDeletionAllowed();
    // PUT and DELETE below the device's URL; refused here with "Cannot process fragment".
    virtual void processRestPutFragment(RestRequest& request);
    virtual void processRestDeleteFragment(RestRequest& request);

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

    // ---- program id, function blocks, commands ------------------------------------------

    // Reads the program id from the configuration; nothing here.
    void checkProgIdFromCfg();
    // Starts the command retry (period ms when ms >= 1, else stops it); nothing here.
    void startCommandRetryTimer(int32_t ms);
    // Deletes the function blocks whose ids are not in keep (each after its beforeDelete); the
    // configuration is not touched. Nothing without configuration.
    void cleanupFbs(const std::set<std::string>& keep);
    // The function block of the URI's block id, and its datapoint of the URI; null when
    // either is missing.
    Fb* getFb(const base::Uri& uri) const;
    Dp* getDp(const base::Uri& uri) const;

    // ---- online state -------------------------------------------------------------------

    bool getOnline() const { return _online; }
    // The device is reachable (true) or not.
    void setOnline(bool online);
    // While the device has just gone offline and is not to be read.
    bool isInMinOffline() const;
    // While failures are not to mark the datapoints offline.
    bool isInOfflineIhb() const;
    // The device sits on a host of host type "local".
    bool isLocal() const { return _local; }

    // ---- function blocks and their origin -----------------------------------------------

    // The poll-rate store and the origin operations by id.
    DeviceImpl& getImpl() { return *_impl; }
    const DeviceImpl& getImpl() const { return *_impl; }

    const FbMap& getFbs() const { return _fbs; }
    // A new block bound to a copy of templ (an empty fragment without one) under id, stored in
    // the configuration's "fb" map; null for an empty or taken id or when the driver makes no
    // block. An empty meta type becomes "/~/type/schema/fb/device".
    Fb* addFb(const std::string& id, const schema::fragment::DeviceFb* templ);
    Fb* getFbByName(const std::string& id) const;
    // The id under which fb is held; the empty text when it is not one of these blocks.
    const std::string& getFbId(const Fb& fb) const;
    // The origin copy's fragment of fb; null without origin, id or fragment.
    const schema::fragment::DeviceFb* getFbOrigin(const Fb& fb) const;

    // Record in the origin copy what the datapoint holds now, so that it is not sent again;
    // nothing without origin.
    void applyDatChangesToOrigin(const Dp& dp);
    void applyDpChangesToOrigin(const Dp& dp);
    void applyDpAddressChangesToOrigin(const Dp& dp);
    void applyDpForwardChangesToOrigin(const Dp& dp, const std::string& forwardKey, const std::string& targetKey);

    // The framework's own handling of the device's timers; a plug-in's device calls it after
    // its own. Ignores timers that are not the framework's.
    void onTimer(base::Timer& timer) override;

protected:
    // Creates the block for fragment (kept by the configuration) through the driver's
    // factory, binds and registers it and runs its afterCreate; null when none is made.
    Fb* addNewFb(const std::string& id, schema::fragment::DeviceFb* fragment);

private:
    friend class NetworkInterface;
    void setCategory(Category category) { _category = category; }
    // The origin copy's fragment of fb, created empty when the origin has none; null without
    // origin or id.
    schema::fragment::DeviceFb* getFbOriginChangeable(const Fb& fb);

    Channel* _channel = nullptr;
    Category _category = Cat_Standard;
    std::unique_ptr<DeviceImpl> _impl;
    FbMap _fbs;
    bool _online = true;
    bool _local = false;
};

// "Cat_Standard", "Cat_NetworkInterface"; "(unknown)" for any other value.
const char* toString(Device::Category category);

}  // namespace tesk::driver
