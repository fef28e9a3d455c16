// The LON objects the driver makes itself: network, IP channel, interface channels, the local
// network interface and the router pairs of the interfaces.
#include <string>

#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/core/LonDriver.h"
#include "platform/LonStack/LtLink.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/base/ProgId.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Network.h"
#include "tesk/schema/Niface.h"
#include "tesk/util/Redact.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// Status keys looked up on an interface: either one makes the per-interface setup pass it by.
// statusError is also the key under which a new channel records the result of its probe.
const std::string statusError("error");
const std::string statusOffline("offline");
// Relative, so it depends on the working directory of the process. The file name is the hardware
// name plus a suffix: hardware name X gives ./config/X.router.json.
const std::string routerDefaultsFolder("./config/");

// Only the presence of the key counts; the value stored under it is not looked at.
bool hasStatus(const schema::Iface& iface, const std::string& name) {
    const auto& status = iface.getMeta().getStatus();
    return status.find(name) != status.end();
}

// Link form of an object id: 42 becomes "/~/42". findNiDevice compares links as plain strings, so
// a link stored on a channel must have exactly this form to be found again.
std::string idLink(int64_t id) { return "/~/" + std::to_string(id); }

// A missing meta block and a missing label both give an empty string, so a caller cannot tell them
// apart.
std::string labelText(const driver::Document& document) {
    const schema::Object::Meta* meta = document.getMeta();
    return meta != nullptr && meta->getLabel() != nullptr ? *meta->getLabel() : std::string();
}

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix. With the suffix "RouterLt", "/~/type/dev/LON/RouterLt" matches and
// "/~/type/dev/LON/RouterLtIp" does not.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The canonical transceiver name of a channel sub type; the sub type names it already.
const std::string& transceiverDisplayName(const std::string& subType) { return subType; }

// Replaces a link already stored under the name, and does nothing when the document offers no
// changeable meta block.
void setLink(driver::Document& document, const std::string& name, const std::string& url) {
    if (schema::Object::Meta* meta = document.getMetaChangeable()) meta->getLink()[name] = url;
}

}  // namespace

// Builds the objects in order of dependency: network, IP channel, then channel and router pair per
// interface, and the local network interface last. Each is looked up first and made only if the
// lookup finds nothing, so a repeated call reuses what an earlier one made.
void LonDriver::checkInitialObjects() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonDriver::checkInitialObjects]Enter\n");
    const schema::Host* host = nullptr;
    const schema::Driver* cfg = getCfg();
    // The host named in the driver's configuration wins. The first host in the cache is the
    // fallback for a missing link only, not for a link that getHost cannot resolve.
    if (cfg != nullptr && cfg->getMeta().getHost() != nullptr)
        host = getHost(base::Uri(*cfg->getMeta().getHost()));
    else
        host = getFirstHost();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::checkInitialObjects]host: %p\n", static_cast<const void*>(host));

    DriverNetwork* network = findNetwork(-1);
    // Without a host neither the network nor the IP channel is created. A network that already
    // exists keeps the settings in force, as they are applied here only after a creation.
    if (network == nullptr && host != nullptr) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[LonDriver::checkInitialObjects]Network not found, create a new one\n");
        std::string id;
        createDriverNetwork(id);
        network = dynamic_cast<DriverNetwork*>(getNetwork(id));
        // Has to run before any device is added: addNewDevice and the router setup read the
        // management service flag and the network domain that this call sets.
        applyNetworkSettings();
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::checkInitialObjects]network: %p\n", static_cast<void*>(network));

    DriverChannel* ipChannel = findChannel(true);
    if (ipChannel != nullptr) {
        _channelIdPool.add(ipChannel->getChannelId());
    } else if (host != nullptr) {
        // Only the first network interface of the host is used. Both links may stay empty, in
        // which case createDriverChannel leaves them out of the channel.
        std::string nifaceLink;
        std::string ifaceLink;
        const auto* nifaces = host->getMeta().getNiface();
        if (nifaces != nullptr && nifaces->begin() != nifaces->end()) {
            nifaceLink = nifaces->begin()->first;
            const schema::Niface* niface = getNiface(base::Uri(nifaceLink));
            if (niface != nullptr && niface->getMeta().getIface() != nullptr) ifaceLink = *niface->getMeta().getIface();
        }
        const std::string networkLink = network != nullptr ? network->getUri().toString() : std::string();
        std::string id;
        // Channel id 0 means no id: createDriverChannel then sets no handle and adds no bracketed
        // number, so the label is plain "IP-70".
        createDriverChannel(id, "IP-70", 0, ifaceLink, nifaceLink, networkLink);
        ipChannel = dynamic_cast<DriverChannel*>(getChannel(id));
    }

    // Comes after the network and the IP channel, because checkInitialObjectsForIface looks both
    // up and builds no router pair while the IP channel is missing.
    for (const auto& entry : getRelatedObjectCache()) {
        if (const auto* iface = dynamic_cast<const schema::Iface*>(entry.second)) checkInitialObjectsForIface(*iface);
    }

    // The empty link makes findNiDevice match on the type alone, so one such device is enough for
    // the driver, however many interfaces there are. The port -1 leaves the device without an IP
    // port setting.
    if (ipChannel != nullptr && findNiDevice("NI/local.json", std::string()) == nullptr) {
        DriverDevice* ni = createHostDevice("LON NI", "NI/local.json", ipChannel, "80:00:01:01:02:81:04:01", -1);
        std::string id;
        addNewDevice(id, ni);
        // Tested separately from the creation above, since createHostDevice can return null and
        // addNewDevice then adds nothing.
        if (_localNI != nullptr) {
            _localNI->validateSubnetNode();
            _localNI->validateRouterSide();
        }
        commitDevices();
    }
}

// Returns true when the link could not be opened, so the result is a failure flag. Both texts
// start as "Unknown" and keep that value unless the hardware sub type or an opened channel
// supplies a better one.
bool LonDriver::probeInterface(const schema::Iface& iface, bool lonNetworkInterface, bool smip,
                               std::string& transceiverName, std::string& typeText) {
    transceiverName = "Unknown";
    typeText = "Unknown";
    const std::string* path = iface.getMeta().getHardwarePath();
    // Without a path nothing is tried and no failure is reported. checkInitialObjectsForIface
    // calls this only with a path that is not empty.
    if (path == nullptr) return false;
    if (lonNetworkInterface) {
        // Here the names come from the interface's own data and not from the link, so they are
        // filled in even if the open below fails.
        if (const std::string* subType = iface.getMeta().getHardwareSubType()) {
            transceiverName = *subType;
            typeText = *subType;
        }
        // A local object, gone again on return: it serves only to find out whether the link opens.
        LtLtLogicalChannel probe(path->c_str(), nullptr, 0, nullptr);
        return !(probe.getStartError() == 0 && probe.getLink() != nullptr && probe.getLink()->isOpen());
    }
    LtLtLogicalChannel* channel = openLtChannel(*path, smip, false);
    if (channel == nullptr || channel->getStartError() != 0 || channel->getLink() == nullptr ||
        !channel->getLink()->isOpen())
        return true;  // an opened channel whose link is not open stays for the self test to drop
    // Read while the channel is still open, since the transceiver id comes from the channel closed
    // just below.
    typeText = DriverUtil::getTransceiverTypeText(channel->getXcvrId());
    transceiverName = typeText;
    (void)closeLtChannel(channel);
    return false;
}

// Takes one interface through three stages: filters that end the call early, finding or creating
// its channel with a probe where the type is unknown, and making sure that a router pair joins
// that channel to the IP channel.
void LonDriver::checkInitialObjectsForIface(const schema::Iface& iface) {
    if (hasStatus(iface, statusOffline) || hasStatus(iface, statusError)) return;
    const auto& meta = iface.getMeta();
    const std::string label = meta.getLabel() != nullptr ? *meta.getLabel() : std::string();
    const std::string hardwarePath = meta.getHardwarePath() != nullptr ? *meta.getHardwarePath() : std::string();
    std::string routerName;
    int32_t routerPort = 0;
    int32_t routerIndex = 0;
    // False comes back only if the defaults file was read but is not a JSON object or the
    // interface has no unique id. Hardware without a readable defaults file carries on, with
    // routerName left empty.
    if (!getRouterDefaultsForIface(iface, routerName, routerPort, routerIndex)) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("There is no device configured for Iface: %s with hardwarePath: %s on Hardware: %s\n",
                         label.c_str(), hardwarePath.c_str(), _hardwareName.c_str());
        return;
    }
    const std::string ifacePort =
        meta.getUsb() != nullptr && meta.getUsb()->getPort() != nullptr ? *meta.getUsb()->getPort() : std::string();

    // Rebuilt from the current channels and devices on each call, so routers made for an earlier
    // interface in the same pass already count towards the next candidate.
    IdPool pool(1, 2147483646, -1, 1);
    initializeChannelIds(pool);
    const int32_t candidate = pool.getNextFree();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::checkInitialObjectsForIface - initial channelID to use %d\n", candidate);

    const bool isNet = meta.getClass() == schema::Iface::Meta::CLASS_Net;
    const bool lonNetworkInterface = isNet && hardwarePath.find("lon") != std::string::npos;
    // A network class interface goes on only if its path contains "lon" or is empty: "lon0"
    // passes, "eth0" ends here. With an empty path no channel is created or probed, and only an
    // existing one can be used.
    if (isNet && !hardwarePath.empty() && !lonNetworkInterface) return;
    // One vendor and product pair is left out among the other interfaces. The numbers are compared
    // only if the interface reports both, so a device with incomplete USB data is not excluded.
    if (!isNet && meta.hasVendorId() && meta.getVendorId() == 2336 && meta.getUsb() != nullptr &&
        meta.getUsb()->hasProductId() && meta.getUsb()->getProductId() == 29952)
        return;
    const bool smip = !lonNetworkInterface;

    bool probed = false;
    // Has meaning only together with probed. A channel that already has a sub type is not probed,
    // and the start value must not count against it.
    bool probeFailed = true;
    std::string transceiverName;
    std::string typeText;
    DriverChannel* channel = findChannel(iface);
    // The channel is created even when the probe fails. It may then carry the type "Unknown" and
    // an error status, and it gets no router pair in this call.
    if (channel == nullptr && !hardwarePath.empty()) {
        probed = true;
        probeFailed = probeInterface(iface, lonNetworkInterface, smip, transceiverName, typeText);
        DriverNetwork* network = findNetwork(-1);
        const std::string ifaceLink = idLink(meta.getId());
        std::string id;
        // The candidate becomes both the handle and the number in the label: type text "Unknown"
        // with candidate 2 gives the label "Unknown[2]".
        createDriverChannel(id, typeText, candidate, ifaceLink, std::string(),
                            network != nullptr ? network->getUri().toString() : std::string());
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("LonDriver::checkInitialObjectsForIface: create new channel: SubType: %s, ifaceLink: %s\n",
                         typeText.c_str(), ifaceLink.c_str());
        channel = dynamic_cast<DriverChannel*>(getChannel(id));
        // A channel that exists without a sub type is completed in place: the probe supplies type,
        // label and hardware type, while its id and any network link it has are kept.
        if (channel != nullptr) channel->updateStatus(statusError, probeFailed);
    } else if (channel != nullptr && channel->getSubType().empty() && !hardwarePath.empty()) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("LonDriver::checkInitialObjectsForIface: openInterface: %s\n", hardwarePath.c_str());
        probed = true;
        probeFailed = probeInterface(iface, lonNetworkInterface, smip, transceiverName, typeText);
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("LonDriver::checkInitialObjectsForIface: setType: %s\n", typeText.c_str());
        if (schema::Channel* cfg = channel->getCfgChangeable()) {
            if (!typeText.empty()) cfg->getMeta().setType(DriverChannel::typePrefix + typeText);
            const int32_t own = channel->getChannelId();
            std::string link;
            DriverNetwork* network = findNetwork(-1);
            // Only the result of getLink matters here, the text it fetches is not used. A link to
            // a network that is already stored stays as it is.
            if (!channel->getLink("network", link) && network != nullptr)
                cfg->getMeta().getLink()["network"] = network->getUri().toString();
            // The channel's own id goes into the label if it has one. Own id 3 with candidate 5
            // ends in "[3]"; an id below 1 makes it end in "[5]".
            cfg->getMeta().setLabel(typeText + "[" + std::to_string(own >= 1 ? own : candidate) + "]");
            if (Logger::isEnabled(Logger::INFO))
                Logger::info("LonDriver::checkInitialObjectsForIface: setHardwareType: %s\n", transceiverName.c_str());
            cfg->getMeta().setHardwareType(transceiverName);
        }
        channel->initialize();
    }
    if (channel != nullptr) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::checkInitialObjectsForIface: channelID used %d\n", channel->getChannelId());
        pool.add(channel->getChannelId());
    }

    DriverChannel* ipChannel = findChannel(true);
    // A router needs a channel on both sides. If a probe ran in this call it must have succeeded,
    // whereas a channel that needed no probe is accepted as it is.
    if (channel != nullptr && ipChannel != nullptr && !(probed && probeFailed)) {
        // Looks for the LON half on this interface's channel. The link has to be built with
        // idLink, as it was when the channel was created, or the comparison finds nothing and a
        // second pair would be made.
        DriverDevice* lonHalf = findNiDevice("RouterLt", idLink(meta.getId()));
        if (lonHalf == nullptr) {
            // Both halves share this label: the name from the router defaults, or for candidate 2
            // the text "Router 2".
            const std::string pairLabel = !routerName.empty() ? routerName : "Router " + std::to_string(candidate);
            DriverDevice* ipHalf =
                createHostDevice(pairLabel, "RouterIzoT", ipChannel, "80:00:01:01:01:01:85:01", -1);
            DriverDevice* farHalf = createDeviceDocument(pairLabel, "RouterLt", channel, "80:00:01:01:01:01:04:01");
            if (ipHalf != nullptr && farHalf != nullptr) {
                std::string modeText;
                if (getRouterDefaultsForIface(iface, "routerMode", modeText)) {
                    const int32_t mode = DriverUtil::routerModeFromString(modeText);
                    // A mode outside 0 to 3 is ignored and both halves keep the mode they have.
                    // The two are set together so that they cannot differ.
                    if (mode >= 0 && mode <= 3) {
                        ipHalf->setRouterMode(mode);
                        farHalf->setRouterMode(mode);
                    }
                }
                std::string domainText;
                if (getRouterDefaultsForIface(iface, "domainId", domainText)) {
                    const DomainId domain(domainText);
                    ipHalf->setDomain(domain, 0);
                    farHalf->setDomain(domain, 0);
                } else if (_managementServiceEnabled) {
                    ipHalf->setDomain(_networkDomain, 0);
                    farHalf->setDomain(_networkDomain, 0);
                }
                ipHalf->setIfacePort(ifacePort);
                farHalf->setIfacePort(ifacePort);
                // Side 0 is the half on the IP channel and side 1 the half on the interface's
                // channel. The repair branch below uses the same numbering.
                ipHalf->setRouterSide(0);
                farHalf->setRouterSide(1);
            }
            std::string nearId;
            std::string farId;
            addNewDevice(nearId, ipHalf);
            addNewDevice(farId, farHalf);
            // The halves can refer to each other only after both were added, because the links are
            // built from the ids of the added documents. With ids 101 and 102, the near half gets
            // "/~/102" and the far half "/~/101". The commit follows once both links are in place.
            auto* nearDoc = dynamic_cast<DriverDevice*>(getDevice(nearId));
            auto* farDoc = dynamic_cast<DriverDevice*>(getDevice(farId));
            if (nearDoc != nullptr && farDoc != nullptr) {
                const std::string nearLink = idLink(nearDoc->getId());
                const std::string farLink = idLink(farDoc->getId());
                setLink(*nearDoc, "router", farLink);
                setLink(*farDoc, "router", nearLink);
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("LonDriver::checkInitialObjectsForIface: NearLink: %s, FarLink: %s\n",
                                  nearLink.c_str(), farLink.c_str());
                commitDevices();
                if (Logger::isEnabled(Logger::INFO))
                    Logger::info("LonDriver::checkInitialObjectsForIface: NearId: %s, FarId: %s\n", nearId.c_str(),
                                 farId.c_str());
            }
        } else if (getRouterPartner(*lonHalf) == nullptr) {
            const std::string ownLabel = lonHalf->getLabel();
            DriverDevice* ipHalf = createHostDevice(ownLabel.empty() ? "Router" : ownLabel, "RouterIzoT", ipChannel,
                                                    "80:00:01:01:01:01:85:01", -1);
            if (ipHalf != nullptr) {
                ipHalf->setIfacePort(ifacePort);
                ipHalf->setRouterSide(0);
                // This direction can be set before adding, because the LON half already has its
                // URI. The link back has to wait until the new half has been added and has an id.
                setLink(*ipHalf, "router", lonHalf->getUri().toString());
                std::string nearId;
                addNewDevice(nearId, ipHalf);
                if (auto* nearDoc = dynamic_cast<DriverDevice*>(getDevice(nearId)))
                    setLink(*lonHalf, "router", idLink(nearDoc->getId()));
                commitDevices();
                if (Logger::isEnabled(Logger::INFO))
                    Logger::info("LonDriver::checkInitialObjectsForIface: NearId: %s\n", nearId.c_str());
            }
        }
    }
    commitDevices();
}

// Nothing is cached: each lookup reads the file again, so a changed file takes effect at the next
// call.
bool LonDriver::readRouterDefaults(json::Value& out) const {
    return DriverUtil::readJsonFile(routerDefaultsFolder + _hardwareName + ".router.json", out);
}

// The result says whether setup may go on, not whether defaults were found. An unreadable file or
// a missing entry gives true and leaves the arguments untouched; a root that is no object or an
// interface without unique id gives false.
bool LonDriver::getRouterDefaultsForIface(const schema::Iface& iface, std::string& name, int32_t& port,
                                          int32_t& index) const {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::getRouterDefaultsForIface] Read ./config/%s.router.json\n", _hardwareName.c_str());
    json::Value root;
    if (!readRouterDefaults(root)) return true;
    const std::string* uniqueId = iface.getMeta().getUniqueId();
    if (!root.isObject() || uniqueId == nullptr) return false;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::getRouterDefaultsForIface] Read router.json: '%s'\n",
                      util::Redact::toString(root, 2).c_str());
    // Entries are keyed by the interface's unique id. An entry {"name": "Lab", "port": 2} sets the
    // name to "Lab" and the port to 2, while index keeps the caller's value. A member of the wrong
    // JSON type is treated like a missing one.
    const json::Value* entry = root.findProperty(*uniqueId);
    if (entry == nullptr || !entry->isObject()) return true;
    const json::Value* value = entry->findProperty("name");
    if (value != nullptr && value->isString()) name = value->asString();
    value = entry->findProperty("port");
    if (value != nullptr && value->isInteger()) port = value->asInt32();
    value = entry->findProperty("index");
    if (value != nullptr && value->isInteger()) index = value->asInt32();
    return true;
}

// Fetches one text member of the interface's entry. True means the file was read as an object and
// the interface has a unique id; an absent or non-text member leaves text as the caller passed it.
bool LonDriver::getRouterDefaultsForIface(const schema::Iface& iface, const std::string& member,
                                          std::string& text) const {
    json::Value root;
    if (!readRouterDefaults(root)) return false;
    const std::string* uniqueId = iface.getMeta().getUniqueId();
    if (!root.isObject() || uniqueId == nullptr) return false;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::getRouterDefaultsForIface] Read router.json: '%s'\n",
                      util::Redact::toString(root, 2).c_str());
    const json::Value* entry = root.findProperty(*uniqueId);
    const json::Value* value = entry != nullptr && entry->isObject() ? entry->findProperty(member) : nullptr;
    if (value != nullptr && value->isString()) text = value->asString();
    return true;
}

// Creates a channel, fills in its configuration and adds it to the driver. The id from addChannel
// is handed back both in out and as the result. Empty links are left out and a channelId of 0 or
// less sets no handle.
std::string LonDriver::createDriverChannel(std::string& out, const std::string& subType, int32_t channelId,
                                           const std::string& ifaceLink, const std::string& nifaceLink,
                                           const std::string& networkLink) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::createDriverChannel channelTYpe: %s channelID: %d a_rIfaceLink: %s a_rNifaceLink: %s "
                      "a_rNetworkLink: %s\n",
                      subType.c_str(), channelId, ifaceLink.c_str(), nifaceLink.c_str(), networkLink.c_str());
    auto* channel = new DriverChannel();
    auto* cfg = new schema::Channel();
    auto& meta = cfg->getMeta();
    meta.setType(subType.empty() ? std::string("/~/type/channel/LON") : DriverChannel::typePrefix + subType);
    std::string label = subType;
    if (channelId > 0) meta.setHandle(channelId);
    // The code goes on writing through meta after this call, so it relies on the channel keeping
    // this very configuration object and not a copy.
    channel->setCfg(cfg, false);
    channel->setDriver(this);
    channel->initialize();
    // Sub type "Unknown" with id 3 gives "Unknown[3]". An empty sub type gives only the bracketed
    // number, although the type then falls back to the general LON channel type.
    if (channelId > 0) label += "[" + std::to_string(channelId) + "]";
    if (!ifaceLink.empty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::createDriverChannel, Iface link: '%s'\n", ifaceLink.c_str());
        meta.getLink()["iface"] = ifaceLink;
    }
    if (!nifaceLink.empty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::createDriverChannel, Niface link: '%s'\n", nifaceLink.c_str());
        meta.getLink()["niface"] = nifaceLink;
    }
    if (!networkLink.empty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::createDriverChannel, Network link: '%s'\n", networkLink.c_str());
        meta.getLink()["network"] = networkLink;
    }
    meta.setLabel(label);
    meta.setHardwareType(transceiverDisplayName(subType));
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::createDriverChannel, set NEW channel: '%s' with handle: %d and HardwareType: '%s'\n",
                      label.c_str(), meta.getHandle(), transceiverDisplayName(subType).c_str());
    // Adding comes last, so the channel already has its links, label and hardware type when the
    // driver takes it in.
    out = addChannel(channel);
    return out;
}

// Sets the new network's values through its JSON form: the empty configuration is written out,
// three members are changed and the result is read back. Starting from toJson keeps the other
// members at their defaults.
std::string LonDriver::createDriverNetwork(std::string& out) {
    auto* network = new DriverNetwork();
    auto* cfg = new schema::Network();
    json::Value text(json::JT_Object);
    cfg->toJson(text);
    text["meta"]["type"] = json::Value("/~/type/network/LON");
    text["meta"]["label"] = json::Value("LON");
    text["meta"]["networkManagementService"] = json::Value("standalone");
    base::JsonParsingStack stack;
    // A failed read is only logged; the network is still added with whatever the configuration
    // holds by then.
    if (!cfg->fromJson(text, stack) && Logger::isEnabled(Logger::ERROR))
        Logger::error("LonDriver::createDriverNetwork: %s\n", stack.getErrorString().c_str());
    network->setCfg(cfg, false);
    network->setDriver(this);
    network->initialize();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::createDriverNetwork, set NEW network: '%s' with handle: %d\n", "LON", -1);
    out = addNetwork(network);
    return out;
}

// Reserves one id for each channel that has an interface link and carries a LON router device, and
// one more at the end. It counts channels and does not look at their own ids: two such channels
// reserve three ids.
void LonDriver::initializeChannelIds(IdPool& pool) const {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("LonDriver::initializeChannelIds - Enter\n");
    for (const auto& entry : getChannels()) {
        auto* channel = dynamic_cast<DriverChannel*>(entry.second);
        std::string link;
        if (channel == nullptr || !channel->getLink("iface", link)) continue;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::initializeChannelIds - pChannel->getType() = %s\n", channel->getType().c_str());
        for (const auto& d : getDevices()) {
            auto* device = dynamic_cast<DriverDevice*>(d.second);
            if (device == nullptr || device->getChannel() != channel) continue;
            const std::string& type = device->getType();
            if (type == "/~/type/dev/LON/RouterLt" || type == "/~/type/dev/LON/RouterLtIp") {
                pool.add(pool.getNextFree());
                // One router is enough for a channel; without the break, a second one on it would
                // reserve another id.
                break;
            }
        }
    }
    pool.add(pool.getNextFree());
}

// Unlike initializeChannelIds, this reserves the number found in each channel's label and covers
// only channels of one sub type. A negative number means the label has none, and the next free id
// is taken instead.
void LonDriver::initializeChannelIdsForType(IdPool& pool, const std::string& subType) const {
    for (const auto& entry : getChannels()) {
        auto* channel = dynamic_cast<DriverChannel*>(entry.second);
        if (channel == nullptr || channel->getSubType() != subType) continue;
        const int32_t labelled = channel->getLabelChannelId();
        pool.add(labelled >= 0 ? labelled : pool.getNextFree());
    }
}

// Builds a device that the driver does not know yet; the caller passes it on to addNewDevice. Null
// comes back if createDevice yields no DriverDevice or no host link can be found.
DriverDevice* LonDriver::createDeviceDocument(const std::string& label, const std::string& typeName,
                                              const DriverChannel* channel, const std::string& programId) {
    auto* cfg = new schema::Device();
    cfg->getMeta().setType("/~/type/dev/LON/" + typeName);
    if (!label.empty()) cfg->getMeta().setLabel(label);
    auto* device = dynamic_cast<DriverDevice*>(createDevice(cfg));
    if (device == nullptr) {
        // No device has taken over the configuration at this point, so it is deleted here. After
        // setCfg below it is left to the device, and the later failure path deletes only the
        // device.
        delete cfg;
        return nullptr;
    }
    device->setCfg(cfg, false);
    std::string hostLink;
    const schema::Driver* own = getCfg();
    if (own != nullptr && own->getMeta().getHost() != nullptr) {
        hostLink = *own->getMeta().getHost();
    } else {
        for (const auto& entry : getRelatedObjectCache()) {
            const auto* host = dynamic_cast<const schema::Host*>(entry.second);
            // The fallback accepts only a local host, which is stricter than the getFirstHost
            // fallback in checkInitialObjects. The cache key itself serves as the link.
            if (host != nullptr && host->getMeta().getHostType() == schema::Host::Meta::HOST_Local) {
                hostLink = entry.first;
                break;
            }
        }
    }
    if (hostLink.empty()) {
        delete device;
        return nullptr;
    }
    cfg->getMeta().getLink()["host"] = hostLink;
    if (channel != nullptr) {
        device->setChannelLink(channel->getUri().toString());
        device->setChannelId(channel->getChannelId());
    }
    base::ProgId id;
    // A program id that cannot be parsed is left out and the device is still returned.
    if (id.set(programId) && id.isValid()) cfg->getMeta().setProgramId(id.toString());
    return device;
}

// A negative port makes this the same as createDeviceDocument. A port of 0 or more is stored, and
// the device is marked as not disabled along with it.
DriverDevice* LonDriver::createHostDevice(const std::string& label, const std::string& typeName,
                                          const DriverChannel* channel, const std::string& programId, int32_t ipPort) {
    DriverDevice* device = createDeviceDocument(label, typeName, channel, programId);
    if (device != nullptr && ipPort >= 0) {
        device->setIpPort(ipPort);
        device->setCfgValue("disabled", std::string("false"));
    }
    return device;
}

// Accepts null and answers with an empty id, so the result of a create call can be passed in
// unchecked.
std::string LonDriver::addNewDevice(std::string& out, DriverDevice* device) {
    out.clear();
    if (device == nullptr) return out;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::addNewDevice, add NEW device: '%s'\n", labelText(*device).c_str());
    device->setDriver(this);
    // Decided before the device is handed over; afterwards the code works only with the object
    // looked up by its new id. Until SetManagementService has run once, no added device is
    // activated.
    const bool activate = _managementServiceSet && _managementServiceEnabled && !device->isRni();
    out = addDevice(device);
    if (!out.empty() && activate) {
        if (auto* added = dynamic_cast<DriverDevice*>(getDevice(out))) added->requestActivation(true);
    }
    return out;
}

// An empty link returns the first device whose type ends in the suffix. Otherwise the device's
// channel must carry the same link as well.
DriverDevice* LonDriver::findNiDevice(const std::string& typeSuffix, const std::string& ifaceLink) const {
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device == nullptr || !endsWith(device->getType(), typeSuffix)) continue;
        if (ifaceLink.empty()) return device;
        auto* channel = dynamic_cast<DriverChannel*>(device->getChannel());
        std::string link;
        // The "iface" link takes precedence: a channel that has one is compared by it alone, and
        // "niface" counts only if "iface" is missing.
        if (channel != nullptr && (channel->getLink("iface", link) || channel->getLink("niface", link)) &&
            link == ifaceLink)
            return device;
    }
    return nullptr;
}

// Takes the first host in cache order, local or not.
const schema::Host* LonDriver::getFirstHost() const {
    for (const auto& entry : getRelatedObjectCache())
        if (const auto* host = dynamic_cast<const schema::Host*>(entry.second)) return host;
    return nullptr;
}

// Skips hosts that are not local, unlike getFirstHost.
const schema::Host* LonDriver::getFirstLocalHost() const {
    for (const auto& entry : getRelatedObjectCache()) {
        const auto* host = dynamic_cast<const schema::Host*>(entry.second);
        if (host != nullptr && host->getMeta().getHostType() == schema::Host::Meta::HOST_Local) return host;
    }
    return nullptr;
}

}  // namespace tesk::lon_driver
