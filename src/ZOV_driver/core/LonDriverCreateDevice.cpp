// Devices found on the network become documents filled from their own answers; router far
// sides are found through their near halves; the datapoints of the driver's own NVs.
#include <cstring>
#include <memory>
#include <string>

#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/core/DeviceDiscovery.h"
#include "ZOV_driver/core/DpCfgMessage.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/device/LonScanner.h"
#include "ZOV_driver/device/SubnetQuery.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtConfigData.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtProgramId.h"
#include "platform/LonStack/LtStatus.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/HardwareTypeUtil.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/StringUtils.h"
#include "varkind/Member.h"
#include "varkind/VarType.h"

namespace tesk::lon_driver {

using base::Logger;
using lon_ltip_config_server::CMutexLock;

namespace {

// Builds device documents from what devices on the network answer, pairs the two halves of a
// router, and adds datapoints for the driver's own NVs. Reading and filling are separate: the
// overloads without a reads argument collect the answers on the spot through readHere,
// externalRouterFarSideOf collects them in a LON call, and both hand them to the same filling
// overloads. A new document gets a negative handle from _deviceHandlePool, and router halves link
// to each other by it until releaseDeviceHandle puts the document URIs in its place.
void setHardware(DriverDevice& device, const std::string& type, const std::string& name) {
    schema::Device* cfg = device.getCfgChangeable();
    if (cfg == nullptr) return;
    cfg->getMeta().setHardwareType(schema::HardwareTypeUtil::toHardwareType(type));
    cfg->getMeta().setHardwareSubType(name);
}

// The block label carries a channel number in brackets ("Block[3]").
bool labelHasBracketNumber(const driver::Fb& fb) {
    // Only the first "[" and the first "]" after it are looked at, and everything between them
    // must be digits. "Block[3]" is true; "Block[]", "Block[a]" and "Block" are false, and so is
    // "A[x][3]", because "x" is tested.
    const schema::fragment::DeviceFb* cfg = fb.getCfg();
    const std::string* label = cfg != nullptr ? cfg->getMeta().getLabel() : nullptr;
    if (label == nullptr) return false;
    const std::size_t open = label->find('[');
    const std::size_t close = open == std::string::npos ? std::string::npos : label->find(']', open);
    if (close == std::string::npos || close == open + 1) return false;
    for (std::size_t i = open + 1; i < close; ++i)
        if ((*label)[i] < '0' || (*label)[i] > '9') return false;
    return true;
}

}  // namespace

void LonDriver::releaseDeviceHandle(DriverDevice& device, int32_t handle) {
    // Handles from the pool are stored negated: with a pool minimum of 100, -99 leaves here while
    // -100 goes on if the pool covers it. The negation is done in 64 bits because the smallest
    // 32-bit value has no positive counterpart.
    if (handle > -_deviceHandlePool.getMinimum() || !_deviceHandlePool.inRange(-static_cast<int64_t>(handle))) return;
    (void)_deviceHandlePool.remove(-handle);
    // The halves of a router found by a scan name each other by these handles until both
    // documents exist.
    const std::string own = "/~/" + std::to_string(handle);
    schema::Device* cfg = device.getCfgChangeable();
    if (cfg == nullptr) return;
    // Looks for the half whose "router" link still holds this device's handle. If that half is no
    // document yet, nothing changes here, and the links are settled when its own handle is
    // released.
    for (const auto& entry : getDevices()) {
        auto* other = dynamic_cast<DriverDevice*>(entry.second);
        if (other == nullptr || other == &device || other->getCfg() == nullptr) continue;
        const auto& links = other->getCfg()->getMeta().getLink();
        auto link = links.find("router");
        if (link == links.end() || link->second != own) continue;
        // Both directions are rewritten together, so neither half keeps a handle that the pool may
        // give out again. The device needs its final URI before this call, as it is written into
        // the other half.
        other->getCfgChangeable()->getMeta().getLink()["router"] = device.getUri().toString();
        cfg->getMeta().getLink()["router"] = other->getUri().toString();
        return;
    }
}

namespace {

// The reads run here and now (waiting), with the host network interface when there is one.
template <class Read>
void readHere(Read read) {
    // The lock lives until the read is done. Without a host network interface the read is not
    // called at all, and the caller's result keeps its initial state.
    CMutexLock guard;
    if (HostNI* ni = HostNI::getInstance(guard)) read(*ni);
}

}  // namespace

void LonDriver::createDevice(const NeuronId& id, const base::ProgId& programId, DriverDevice& device,
                             const NeuronId& reference) {
    DeviceReads reads;
    readHere([&](HostNI& ni) { readDevice(ni, id, reference, _managementServiceEnabled, reads); });
    createDevice(id, programId, device, reference, reads);
}

void LonDriver::createDevice(const NeuronId& id, const base::ProgId& programId, DriverDevice& device,
                             const NeuronId& reference, const DeviceReads& reads) {
    if (device.getDriver() == nullptr) device.setDriver(this);
    // The new document has to be in place first: setHardware and the meta data below write into
    // it, and loadFromCfg at the end takes the device's state from it.
    device.setCfg(new schema::Device(), true);
    // False for the far half of a router, which is read with the near half as reference. Such a
    // device must not be placed on a channel by the subnet or by the local NI, as those describe
    // the near side.
    const bool direct = id == reference;
    const int32_t subnetHint = direct ? subnetChannelIdOf(reads.ni && reads.subnetAnswered, reads.subnet, _localNI) : 0;

    if (reads.ni) {
        if (reads.domainRead) {
            const LtDomainConfiguration& domain = reads.domain;
            // An erased entry (unconfigured device) has neither subnet nor node.
            if (domain.inUse() && domain.getMarkerByte() != 255) {
                device.setSubnet(domain.getSubnet(), 0);
                device.setNodeId(domain.getNode(), 0);
            }
            DomainId domainId;
            // The domain id is taken over even when the entry gives no subnet and node.
            domainId.set(domain.getDomain().getData(), static_cast<unsigned>(domain.getDomain().getLength()));
            device.setDomain(domainId, 0);
        }
        // The high byte comes first: the bytes 1 and 2 give 1 * 256 + 2 = 258.
        if (reads.channelRead) device.setChannelId((reads.channel[0] << 8) | reads.channel[1]);
    }

    std::string transceiverType;
    std::string transceiverName;
    DriverUtil::getTransceiverName(programId, transceiverType, transceiverName);
    setHardware(device, transceiverType, transceiverName);

    schema::Device::Meta& meta = device.getCfgChangeable()->getMeta();
    std::string type = DriverUtil::findXifFile(programId, getResDir());
    // The type derived from the program id is only the substitute when the resource directory
    // yields no XIF file.
    if (type.empty()) type = DriverUtil::getDeviceTypeForProgramId(programId);
    meta.setType(type);
    const std::string idText = id.toString();
    meta.setLabel(idText);
    meta.setUniqueId(idText);
    meta.setProgramId(programId.toString());
    device.checkProgIdFromCfg();

    if (reads.ni) {
        // Each answer has its own flag, so one failed read leaves just its own fields unset and
        // the document is still completed.
        if (reads.statusRead) {
            device.setFirmwareVersion(reads.status.getVersionNumber());
            device.setNodeState(reads.status.getNodeState(), false, false, false);
        }
        if (reads.locationRead) {
            const std::string text = util::BinaryUtils::toString(base::Buffer(reads.location, 6), "");
            if (!text.empty() && getCfg() != nullptr) device.getCfgChangeable()->getMeta().setLocation(text);
        }
    }

    const int32_t handle = _deviceHandlePool.getNextFree();
    // The number is booked as positive and used as negative: a free 100 becomes handle -100. It
    // stays taken until releaseDeviceHandle returns it, so two detected devices can't share one.
    _deviceHandlePool.add(handle);
    device.setHandle(-handle);

    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::createDevice]Let's find %s\n", transceiverType.c_str());
    driver::Channel* channel = nullptr;
    const int32_t channelId = device.getChannelId();
    // The channel is chosen in steps: by the channel id the device reported, if the management
    // service is off; then by the router subnet; then the channel of the local NI; and by the
    // transceiver name only when there is no local NI.
    if (!_managementServiceEnabled && channelId >= 1) channel = findChannelHandle(channelId);
    // A hint of 0 still enters: findChannelFromRouterSubnet returns null for it and the fallbacks
    // apply. A negative hint skips them all and leaves the device without a channel link.
    if (channel == nullptr && subnetHint >= 0 && direct) {
        channel = findChannelFromRouterSubnet(subnetHint);
        if (channel == nullptr) {
            if (_localNI != nullptr)
                channel = _localNI->getChannel();
            else
                channel = findChanneltype(transceiverType, transceiverName, false);
        }
    }
    if (channel != nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) {
            const schema::Channel* channelCfg = channel->getCfg();
            const std::string* label = channelCfg != nullptr ? channelCfg->getMeta().getLabel() : nullptr;
            Logger::debug("[DriverChannel::CreateDevice]Found %s\n", label != nullptr ? label->c_str() : "");
        }
        meta.getLink()["channel"] = channel->getUri().toString();
    }
    // Comes last because it reads the document, which now has its type, ids and channel link; a
    // value written to the document later would not reach the device by this call.
    device.loadFromCfg();
    device.updateOnNetState();
}

int32_t LonDriver::readTransceiverId(const NeuronId& id, bool farSide) {
    // The value stays -1 when there is no host network interface, so callers see the same result
    // as for an invalid id.
    int32_t transceiver = -1;
    if (!id.isValid()) return -1;
    readHere([&](HostNI& ni) { transceiver = readTransceiverOf(ni, id, farSide); });
    return transceiver;
}

bool LonDriver::createRouterFarDevice(const NeuronId& nearId, const std::string& nearUri, DriverDevice& device) {
    FarSideReads reads;
    readHere([&](HostNI& ni) { readFarSide(ni, nearId, reads); });
    return createRouterFarDevice(nearId, nearUri, device, reads);
}

bool LonDriver::createRouterFarDevice(const NeuronId& nearId, const std::string& nearUri, DriverDevice& device,
                                      const FarSideReads& reads) {
    // Without an answer from the far side the device is left untouched, and callers must not use
    // its document, which may not exist.
    if (!reads.read) return false;
    // Passing the near id as reference makes createDevice treat the device as not directly
    // reached.
    createDevice(reads.id, reads.programId, device, nearId, reads.device);
    device.getCfgChangeable()->getMeta().getLink()["router"] = nearUri;
    device.setRouterSide(DriverDeviceProperties::RS_Far);
    // A transceiver id read from the far side replaces the hardware type that createDevice derived
    // from the program id. A negative one means it wasn't read, and the derived type stays.
    if (reads.transceiver >= 0) {
        std::string type;
        std::string name;
        DriverUtil::getTransceiverName(reads.transceiver, type, name);
        setHardware(device, type, name);
    }
    return true;
}

LonScanner* LonDriver::farSideScanner(const DriverDevice& device) const {
    // A router that already has its far half gives null, which keeps the callers from adding a
    // second one.
    if (!device.isRouter() || device.getRouterFar() != nullptr || _localNI == nullptr) return nullptr;
    auto* ni = dynamic_cast<driver::NetworkInterface*>(_localNI);
    return ni != nullptr ? dynamic_cast<LonScanner*>(ni->getScanner(LonScanner::type)) : nullptr;
}

void LonDriver::addExternalRouterFarSide(DriverDevice& device) {
    // Tested before the reads, since they wait for the network and their result would be dropped
    // without a scanner.
    if (farSideScanner(device) == nullptr) return;
    FarSideReads reads;
    readHere([&](HostNI& ni) { readFarSide(ni, device.getNeuronId(), reads); });
    addExternalRouterFarSide(device, reads);
}

void LonDriver::addExternalRouterFarSide(DriverDevice& device, const FarSideReads& reads) {
    // Asked again although the callers have checked: the reads took time, and the far half may
    // have been added meanwhile.
    LonScanner* scanner = farSideScanner(device);
    if (scanner == nullptr) return;
    device.setRouterSide(DriverDeviceProperties::RS_Near);
    DriverDevice far;
    // A device still being detected is no document yet: its handle names it.
    const bool detected = device.getHandle() <= -_deviceHandlePool.getMinimum();
    const std::string nearUri = detected ? "/~/" + std::to_string(device.getHandle()) : device.getUri().toString();
    if (!createRouterFarDevice(device.getNeuronId(), nearUri, far, reads)) return;
    schema::Device::Meta& farMeta = far.getCfgChangeable()->getMeta();
    // Replaces the neuron id text that createDevice set as label, so both halves show the same
    // name.
    farMeta.setLabel(device.getLabel());
    // The two halves must not claim the same channel id. If both report 5, the far half gets -1;
    // an id of 0 is left alone.
    if (far.getChannelId() != 0 && far.getChannelId() == device.getChannelId()) far.setChannelId(-1);
    if (schema::Device* nearCfg = device.getCfgChangeable())
        nearCfg->getMeta().getLink()["router"] = "/~/" + std::to_string(far.getHandle());
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("add device: Nid: %s, Pid: %s\n", far.getNeuronId().toString().c_str(),
                     farMeta.getProgramId().c_str());
    // The scanner gets a copy, because the far device is local and ends with this method. All
    // changes to its document therefore have to be made before this line.
    scanner->deviceDetected(far.getNeuronId().toString(), new schema::Device(*far.getCfg()), LonScanner::type);
}

std::unique_ptr<LonExchange> LonDriver::externalRouterFarSideOf(DriverDevice& device, DriverDevice::Then then) {
    // With nothing to read, the chain goes on at once without a LON call.
    if (farSideScanner(device) == nullptr) return DriverDevice::next(device, then);
    struct State {
        NeuronId nearId;
        FarSideReads reads;
    };
    State state;
    // The read step sees only the interface and this state, not the device, so the id has to be
    // copied in beforehand.
    state.nearId = device.getNeuronId();
    return makeLonCall<DriverDevice, State>(
        std::move(state),
        [](HostNI* ni, State& st) {
            if (ni != nullptr) readFarSide(*ni, st.nearId, st.reads);
        },
        [then](DriverDevice& owner, State& st) {
            // The answers are applied in the step that has the device again. The chain continues
            // in any case, also when the far side didn't answer.
            if (auto* lon = dynamic_cast<LonDriver*>(owner.getDriver())) lon->addExternalRouterFarSide(owner, st.reads);
            return DriverDevice::next(owner, then);
        });
}

void LonDriver::addInternalDp(DriverDevice& device, const DpCfgMessage& m) {
    driver::Fb* fb = device.getFbForDpName(m.name);
    // A name that belongs to no block is dropped without a datapoint.
    if (fb == nullptr) return;
    schema::fragment::DeviceDp fragment(m.config);
    schema::fragment::dp::DriverDpCfgBase& cfg = fragment.getCfg();
    cfg.setDirection(m.direction == 1   ? schema::fragment::dp::DriverDpCfgBase::DIRECTION_In
                     : m.direction == 2 ? schema::fragment::dp::DriverDpCfgBase::DIRECTION_Out
                                        : schema::fragment::dp::DriverDpCfgBase::DIRECTION_InOut);
    cfg.setDescription(m.typeName);
    cfg.setHandle(m.nvIndex);
    cfg.setLength(m.length);
    std::string label = m.name;
    // Only the label is simplified. The datapoint is still added under the full m.name below, so
    // look-ups by name don't depend on this setting.
    if (!keepsLegacyNames() && labelHasBracketNumber(*fb)) util::StringUtils::simplify(label, true);
    cfg.setLabel(label);
    const varkind::TypeId typeId = _typeManager.getTypeIdByIndex(std::string(), varkind::RT_Nv, m.snvtIndex);
    if (typeId) {
        cfg.setValueType(_typeManager.toFullTypeId(typeId, true));
        try {
            json::Value value;
            // A negative length is treated as 0, as the cast to unsigned would otherwise ask for a
            // huge buffer.
            const base::Buffer zero(static_cast<unsigned int>(m.length > 0 ? m.length : 0));
            if (_typeManager.rawToJson(typeId, zero, value)) fragment.getDat().setValue(value);
        } catch (...) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[processDpCfgMessage][exception] (unknown)\n");
        }
        const varkind::VarType* type = _typeManager.getVarType(typeId);
        if (type != nullptr && type->getRoot() != nullptr && !type->getRoot()->getUnit().empty())
            cfg.setUnit(type->getRoot()->getUnit());
    } else {
        // An index that the type manager doesn't know gives a raw hex datapoint with neither
        // initial value nor unit.
        cfg.setValueType(driver::Dp::typeRawHex);
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Add internal DP Index: '%d' with name: '%s'\n", m.nvIndex, m.name.c_str());
    if (auto* dp = dynamic_cast<DriverDp*>(fb->addDp(m.name, &fragment))) dp->setDynamicType(m.plain);
}

}  // namespace tesk::lon_driver
