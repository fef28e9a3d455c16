#include "tesk/driver/Device.h"

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/driver/RestErrors.h"

namespace tesk::driver {

using base::Logger;

namespace {
const std::string s_channel = "channel";
const char* labelOr(const std::string* label, const char* none) { return label != nullptr ? label->c_str() : none; }
}  // namespace

Device::Device() = default;

Device::~Device() = default;

void Device::keysUpdated() {
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysUpdate(*this);
}

// The device's life cycle, function blocks and commands replace these thin forms.
bool Device::canTryGoOnline() const { return true; }
void Device::processRestGet(RestRequest&) {}
bool Device::checkDeletionAllowed() { return true; }
void Device::processRestPutFragment(RestRequest&) { throw std::string(RestErrors::sCannotProcessFragment); }
void Device::processRestDeleteFragment(RestRequest&) { throw std::string(RestErrors::sCannotProcessFragment); }
void Device::checkProgIdFromCfg() {}
void Device::startCommandRetryTimer(int32_t) {}
void Device::cleanupFbs(const std::set<std::string>&) {}
Fb* Device::getFb(const base::Uri&) const { return nullptr; }
Dp* Device::getDp(const base::Uri&) const { return nullptr; }

void Device::setChannel(Channel* channel) {
    if (Logger::isEnabled(Logger::DEBUG)) {
        const schema::Object::Meta* channelMeta = channel != nullptr ? channel->getMeta() : nullptr;
        const char* channelLabel =
            channel == nullptr ? "NULL" : labelOr(channelMeta != nullptr ? channelMeta->getLabel() : nullptr, "No Label");
        const schema::Object::Meta* meta = getMeta();
        Logger::debug("[Device::setChannel] Set channel: %s for Dev: %s\n", channelLabel,
                      labelOr(meta != nullptr ? meta->getLabel() : nullptr, "No Label"));
    }
    _channel = channel;
    if (channel != nullptr) {
        if (auto* networkInterface = dynamic_cast<NetworkInterface*>(this)) channel->setNetworkInterface(networkInterface);
    }
}

const std::string& Device::getChannelLink() const {
    const schema::Object::Meta* meta = getMeta();
    if (meta == nullptr) return base::emptyString;
    auto it = meta->getLink().find(s_channel);
    return it != meta->getLink().end() ? it->second : base::emptyString;
}

void Device::setChannelLink(const std::string& uri) {
    schema::Object::Meta* meta = getMetaChangeable();
    if (meta != nullptr) meta->getLink()[s_channel] = uri;
}

const std::string& Device::getReadableName() const {
    const schema::Object::Meta* meta = getMeta();
    const std::string* label = meta != nullptr ? meta->getLabel() : nullptr;
    return label != nullptr ? *label : base::emptyString;
}

const char* toString(Device::Category category) {
    switch (category) {
        case Device::Cat_Standard: return "Cat_Standard";
        case Device::Cat_NetworkInterface: return "Cat_NetworkInterface";
    }
    return "(unknown)";
}

}  // namespace tesk::driver
