/*
 * Reads what a found device tells about itself, either directly or through the near side of a
 * router. Each answer has its own success flag, so one failed read does not stop the next.
 * readFarSide learns who is behind the router and then hands over to readDevice with the near side
 * as reference.
 */
#include "ZOV_driver/core/DeviceDiscovery.h"

#include "ZOV_driver/device/SubnetQuery.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "platform/LonStack/LtConfigData.h"
#include "platform/LonStack/LtProgramId.h"

namespace tesk::lon_driver {

namespace {

constexpr int32_t kReadTimer = 1024;
constexpr int32_t kReadRetries = 5;

}  // namespace

void readDevice(HostNI& ni, const NeuronId& id, const NeuronId& reference, bool allowStateChanges, DeviceReads& out) {
    out.ni = true;
    const bool direct = id == reference;
    const bool farSide = !direct;
    // Asked only of a device reached directly; for a far side the subnet keeps its -1.
    if (direct) out.subnetAnswered = querySubnetOfDevice(ni, id, allowStateChanges, out.subnet);
    out.domainRead = ni.QueryDomain(reference, kReadTimer, kReadRetries, 0, out.domain, farSide);
    out.channelRead =
        ni.readMemory(reference, kReadTimer, kReadRetries, 2, LtConfigData::CHANNEL_ID, 2, out.channel, farSide);
    out.statusRead = ni.QueryStatus(reference, kReadTimer, kReadRetries, out.status, farSide);
    out.locationRead =
        ni.readMemory(reference, kReadTimer, kReadRetries, 2, LtConfigData::LOCATION, 6, out.location, farSide);
}

void readFarSide(HostNI& ni, const NeuronId& nearId, FarSideReads& out) {
    uint8_t idBytes[8] = {};
    // Both this and the program id must be read, else out stays as it was, with read false.
    if (!ni.readFarSideNeuronId(nearId, kReadTimer, kReadRetries, idBytes, 8)) return;
    LtProgramId programId;
    if (!ni.readProgramId(nearId, kReadTimer, kReadRetries, programId, true)) return;
    out.read = true;
    out.id = NeuronId(idBytes);
    out.programId.set(programId.getData());
    // The ids differ here, so readDevice sends its reads to nearId with the far-side flag.
    readDevice(ni, out.id, nearId, false, out.device);
    out.transceiver = readTransceiverOf(ni, nearId, true);
}

int32_t readTransceiverOf(HostNI& ni, const NeuronId& id, bool farSide) {
    if (!id.isValid()) return -1;
    uint8_t params[16] = {};
    if (!ni.readMemory(id, 512, 5, 2, LtConfigData::COMM_PARAMS, 16, params, farSide)) return -1;
    return DriverUtil::getTransceiverIdForCommParams(params);
}

bool isRouterProgramId(const base::ProgId& programId) {
    return programId.isValid() && programId.getData()[3] == 0x01 && programId.getData()[4] == 0x01;
}

}  // namespace tesk::lon_driver
