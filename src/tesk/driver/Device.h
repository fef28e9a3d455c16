#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "tesk/driver/TDocument.h"
#include "tesk/schema/Device.h"

namespace tesk::base {
class Uri;
}

namespace tesk::driver {

class Channel;
class Dp;
class Fb;
class NetworkInterface;
class RestRequest;

// The base of every device document of a driver ("/~/" + id, a schema::Device
// configuration). The driver creates devices through Driver::createDevice, keeps them in its
// registry and drives their life cycle; a device is bound to the channel its meta link
// "channel" names. This base holds what the registry and the driver's handlers rely on:
// the category, the channel binding and the hooks they call. Driver thread only.
class Device : public TDocument<schema::Device> {
public:
    enum Category : int32_t { Cat_Standard = 0, Cat_NetworkInterface = 1 };

    Device();
    ~Device() override;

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
    // Deletes the function blocks whose ids are not in keep; this base has none.
    void cleanupFbs(const std::set<std::string>& keep);
    // The function block or datapoint a URI names; null here.
    Fb* getFb(const base::Uri& uri) const;
    Dp* getDp(const base::Uri& uri) const;

private:
    friend class NetworkInterface;
    void setCategory(Category category) { _category = category; }

    Channel* _channel = nullptr;
    Category _category = Cat_Standard;
};

// "Cat_Standard", "Cat_NetworkInterface"; "(unknown)" for any other value.
const char* toString(Device::Category category);

}  // namespace tesk::driver
