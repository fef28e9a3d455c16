// Devices found on the network become documents filled from their own answers; router far
// sides are found through their near halves; the datapoints of the driver's own NVs.
#include <cstring>
#include <memory>
#include <string>

#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/core/DpCfgMessage.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/device/LonScanner.h"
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

constexpr int32_t kReadTimer = 1024;
constexpr int32_t kReadRetries = 5;

void setHardware(DriverDevice& device, const std::string& type, const std::string& name) {
    schema::Device* cfg = device.getCfgChangeable();
    if (cfg == nullptr) return;
    cfg->getMeta().setHardwareType(schema::HardwareTypeUtil::toHardwareType(type));
    cfg->getMeta().setHardwareSubType(name);
}

// The block label carries a channel number in brackets ("Block[3]").
bool labelHasBracketNumber(const driver::Fb& fb) {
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
    if (handle > -_deviceHandlePool.getMinimum() || !_deviceHandlePool.inRange(-static_cast<int64_t>(handle))) return;
    (void)_deviceHandlePool.remove(-handle);
    // The halves of a router found by a scan name each other by these handles until both
    // documents exist.
    const std::string own = "/~/" + std::to_string(handle);
    schema::Device* cfg = device.getCfgChangeable();
    if (cfg == nullptr) return;
    for (const auto& entry : getDevices()) {
        auto* other = dynamic_cast<DriverDevice*>(entry.second);
        if (other == nullptr || other == &device || other->getCfg() == nullptr) continue;
        const auto& links = other->getCfg()->getMeta().getLink();
        auto link = links.find("router");
        if (link == links.end() || link->second != own) continue;
        other->getCfgChangeable()->getMeta().getLink()["router"] = device.getUri().toString();
        cfg->getMeta().getLink()["router"] = other->getUri().toString();
        return;
    }
}

void LonDriver::createDevice(const NeuronId& id, const base::ProgId& programId, DriverDevice& device,
                             const NeuronId& reference) {
    if (device.getDriver() == nullptr) device.setDriver(this);
    device.setCfg(new schema::Device(), true);
    const bool direct = id == reference;
    const int32_t subnetHint = direct ? getSubnetChannelId(id, _managementServiceEnabled) : 0;
    const bool farSide = !direct;

    {
        CMutexLock guard;
        HostNI* ni = HostNI::getInstance(guard);
        if (ni != nullptr) {
            LtDomainConfiguration domain;
            if (ni->QueryDomain(reference, kReadTimer, kReadRetries, 0, domain, farSide)) {
                // An erased entry (unconfigured device) has neither subnet nor node.
                if (domain.inUse() && domain.getMarkerByte() != 255) {
                    device.setSubnet(domain.getSubnet(), 0);
                    device.setNodeId(domain.getNode(), 0);
                }
                DomainId domainId;
                domainId.set(domain.getDomain().getData(), static_cast<unsigned>(domain.getDomain().getLength()));
                device.setDomain(domainId, 0);
            }
            uint8_t channelBytes[2] = {};
            if (ni->readMemory(reference, kReadTimer, kReadRetries, 2, LtConfigData::CHANNEL_ID, 2, channelBytes,
                               farSide))
                device.setChannelId((channelBytes[0] << 8) | channelBytes[1]);
        }
    }

    std::string transceiverType;
    std::string transceiverName;
    DriverUtil::getTransceiverName(programId, transceiverType, transceiverName);
    setHardware(device, transceiverType, transceiverName);

    schema::Device::Meta& meta = device.getCfgChangeable()->getMeta();
    std::string type = DriverUtil::findXifFile(programId, getResDir());
    if (type.empty()) type = DriverUtil::getDeviceTypeForProgramId(programId);
    meta.setType(type);
    const std::string idText = id.toString();
    meta.setLabel(idText);
    meta.setUniqueId(idText);
    meta.setProgramId(programId.toString());
    device.checkProgIdFromCfg();

    {
        CMutexLock guard;
        HostNI* ni = HostNI::getInstance(guard);
        if (ni != nullptr) {
            LtStatus status;
            if (ni->QueryStatus(reference, kReadTimer, kReadRetries, status, farSide)) {
                device.setFirmwareVersion(status.getVersionNumber());
                device.setNodeState(status.getNodeState(), false, false, false);
            }
            uint8_t location[6] = {};
            if (ni->readMemory(reference, kReadTimer, kReadRetries, 2, LtConfigData::LOCATION, 6, location, farSide)) {
                const std::string text = util::BinaryUtils::toString(base::Buffer(location, 6), "");
                if (!text.empty() && getCfg() != nullptr) device.getCfgChangeable()->getMeta().setLocation(text);
            }
        }
    }

    const int32_t handle = _deviceHandlePool.getNextFree();
    _deviceHandlePool.add(handle);
    device.setHandle(-handle);

    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::createDevice]Let's find %s\n", transceiverType.c_str());
    driver::Channel* channel = nullptr;
    const int32_t channelId = device.getChannelId();
    if (!_managementServiceEnabled && channelId >= 1) channel = findChannelHandle(channelId);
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
    device.loadFromCfg();
    device.updateOnNetState();
}

int32_t LonDriver::readTransceiverId(const NeuronId& id, bool farSide) {
    if (!id.isValid()) return -1;
    CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    if (ni == nullptr) return -1;
    uint8_t params[16] = {};
    if (!ni->readMemory(id, 512, 5, 2, LtConfigData::COMM_PARAMS, 16, params, farSide)) return -1;
    return DriverUtil::getTransceiverIdForCommParams(params);
}

bool LonDriver::createRouterFarDevice(const NeuronId& nearId, const std::string& nearUri, DriverDevice& device) {
    NeuronId farId;
    base::ProgId farProgramId;
    {
        CMutexLock guard;
        HostNI* ni = HostNI::getInstance(guard);
        if (ni == nullptr) return false;
        uint8_t idBytes[8] = {};
        if (!ni->readFarSideNeuronId(nearId, kReadTimer, kReadRetries, idBytes, 8)) return false;
        farId = NeuronId(idBytes);
        LtProgramId programId;
        if (!ni->readProgramId(nearId, kReadTimer, kReadRetries, programId, true)) return false;
        farProgramId.set(programId.getData());
    }
    createDevice(farId, farProgramId, device, nearId);
    device.getCfgChangeable()->getMeta().getLink()["router"] = nearUri;
    device.setRouterSide(DriverDeviceProperties::RS_Far);
    const int32_t transceiver = readTransceiverId(nearId, true);
    if (transceiver >= 0) {
        std::string type;
        std::string name;
        DriverUtil::getTransceiverName(transceiver, type, name);
        setHardware(device, type, name);
    }
    return true;
}

void LonDriver::addExternalRouterFarSide(DriverDevice& device) {
    if (!device.isRouter() || device.getRouterFar() != nullptr || _localNI == nullptr) return;
    auto* ni = dynamic_cast<driver::NetworkInterface*>(_localNI);
    auto* scanner = ni != nullptr ? dynamic_cast<LonScanner*>(ni->getScanner(LonScanner::type)) : nullptr;
    if (scanner == nullptr) return;
    device.setRouterSide(DriverDeviceProperties::RS_Near);
    DriverDevice far;
    // A device still being detected is no document yet: its handle names it.
    const bool detected = device.getHandle() <= -_deviceHandlePool.getMinimum();
    const std::string nearUri = detected ? "/~/" + std::to_string(device.getHandle()) : device.getUri().toString();
    if (!createRouterFarDevice(device.getNeuronId(), nearUri, far)) return;
    schema::Device::Meta& farMeta = far.getCfgChangeable()->getMeta();
    farMeta.setLabel(device.getLabel());
    if (far.getChannelId() != 0 && far.getChannelId() == device.getChannelId()) far.setChannelId(-1);
    if (schema::Device* nearCfg = device.getCfgChangeable())
        nearCfg->getMeta().getLink()["router"] = "/~/" + std::to_string(far.getHandle());
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("add device: Nid: %s, Pid: %s\n", far.getNeuronId().toString().c_str(),
                     farMeta.getProgramId().c_str());
    scanner->deviceDetected(far.getNeuronId().toString(), new schema::Device(*far.getCfg()), LonScanner::type);
}

void LonDriver::addInternalDp(DriverDevice& device, const DpCfgMessage& m) {
    driver::Fb* fb = device.getFbForDpName(m.name);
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
    if (!keepsLegacyNames() && labelHasBracketNumber(*fb)) util::StringUtils::simplify(label, true);
    cfg.setLabel(label);
    const varkind::TypeId typeId = _typeManager.getTypeIdByIndex(std::string(), varkind::RT_Nv, m.snvtIndex);
    if (typeId) {
        cfg.setValueType(_typeManager.toFullTypeId(typeId, true));
        try {
            json::Value value;
            const base::Buffer zero(static_cast<unsigned int>(m.length > 0 ? m.length : 0));
            if (_typeManager.rawToJson(typeId, zero, value)) fragment.getDat().setValue(value);
        } catch (...) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[processDpCfgMessage][exception] (unknown)\n");
        }
        const varkind::VarType* type = _typeManager.getVarType(typeId);
        if (type != nullptr && type->getRoot() != nullptr && !type->getRoot()->getUnit().empty())
            cfg.setUnit(type->getRoot()->getUnit());
    } else {
        cfg.setValueType(driver::Dp::typeRawHex);
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Add internal DP Index: '%d' with name: '%s'\n", m.nvIndex, m.name.c_str());
    if (auto* dp = dynamic_cast<DriverDp*>(fb->addDp(m.name, &fragment))) dp->setDynamicType(m.plain);
}

}  // namespace tesk::lon_driver
