// Peer bytes of the configuration server: every LonTalk/IP packet parser, the protocol
// viewer, segment reassembly and the saved configuration.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZOV_driver/support/CArchive.h"
#include "ZOV_driver/support/CFile.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/LtIpProtocolViewer.h"
#include "platform/LonStack/ip/LtIpChanMembers.h"
#include "platform/LonStack/ip/LtIpChanRouting.h"
#include "platform/LonStack/ip/LtIpDevRegister.h"
#include "platform/LonStack/ip/LtIpEchConfig.h"
#include "platform/LonStack/ip/LtIpEchControl.h"
#include "platform/LonStack/ip/LtIpEchDeviceId.h"
#include "platform/LonStack/ip/LtIpEchMode.h"
#include "platform/LonStack/ip/LtIpEchVersion.h"
#include "platform/LonStack/ip/LtIpPktStats.h"
#include "platform/LonStack/ip/LtIpReqEchChnRouting.h"
#include "platform/LonStack/ip/LtIpReqEchDeviceId.h"
#include "platform/LonStack/ip/LtIpResponse.h"
#include "platform/LonStack/ip/LtIpSegment.h"
#include "platform/LonStack/ip/LtIpSegmentor.h"
#include "platform/LonStack/ip/LtIpTimeSynch.h"
#include "tesk/util/BinaryUtils.h"

using namespace tesk::lon_ltip_config_server;

namespace {
// Discards the viewer's text but reads the first character of each line, so a bad line pointer
// would still show up. Only non-empty lines are counted.
struct SilentViewer : LtIpProtocolViewer {
    size_t lines = 0;
    void Show(const char* line) override { lines += line[0] != 0; }
};

// Parses the bytes as one packet type and, only if that succeeds, builds the packet again. This
// exercises the writer with field values that came from the input.
template <typename P>
void tryParse(const uint8_t* data, int size) {
    P p;
    if (p.parse(data, size)) {
        uint8_t out[70000];
        // A packet that reports a size beyond the buffer is not built.
        if (p.size() <= static_cast<int>(sizeof out)) (void)p.build(out, sizeof out);
    }
}
}  // namespace

// The first byte modulo 4 picks the target and the rest is its payload, at most 65534 bytes: 0
// runs the packet parsers, 1 the viewer, 2 the reassembly and 3 the saved configuration.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65535) return 0;
    const uint8_t* bytes = data + 1;
    const int n = static_cast<int>(size - 1);
    switch (data[0] % 4) {
    case 0: {
        tryParse<LtIpRequest>(bytes, n);
        tryParse<LtIpReqEchChnRouting>(bytes, n);
        tryParse<LtIpReqEchDeviceId>(bytes, n);
        tryParse<LtIpResponse>(bytes, n);
        tryParse<LtIpDevRegister>(bytes, n);
        tryParse<LtIpChanMembers>(bytes, n);
        tryParse<LtIpChanRouting>(bytes, n);
        tryParse<LtIpTimeSynch>(bytes, n);
        tryParse<LtIpPktStats>(bytes, n);
        tryParse<LtIpEchConfig>(bytes, n);
        tryParse<LtIpEchControl>(bytes, n);
        tryParse<LtIpEchVersion>(bytes, n);
        tryParse<LtIpEchMode>(bytes, n);
        tryParse<LtIpEchDeviceId>(bytes, n);
        break;
    }
    case 1: {
        SilentViewer viewer;
        viewer.ShowPacket(0, nullptr, n, bytes);
        break;
    }
    case 2: {
        // Kept across inputs, so segments from separate inputs can join into one packet. The
        // outcome of an input can therefore depend on those run before it.
        static LtIpSegmentor segmentor;
        LtIpSegment seg;
        if (seg.parse(bytes, n)) {
            uint8_t* whole = nullptr;
            int length = 0;
            // When a packet is complete, the buffer belongs to the caller and must be released
            // with delete[].
            if (segmentor.receivedPacket(seg, 1, 2, whole, length)) delete[] whole;
        }
        break;
    }
    default: {
        CFile file;
        file.assign(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n)));
        CLtipChannel channel;
        CArchive ar(&file, false);
        channel.Serialize(ar);
        // Runs on whatever Serialize left in the channel, including the result of a truncated
        // file.
        channel.BuildMembersPacket();
        // The datapoint "configurationDump" holds the same as hex text, and may hold anything.
        const std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
        (void)CfgSrvDriverChannel::readDump(text);
        // Random bytes are rarely valid hex, so the same bytes are also passed on as proper hex
        // text. That gets past the text decoding to the configuration reader, and a model that
        // loads must be able to build its members packet.
        std::string hex;
        tesk::util::BinaryUtils::bufferToString(hex, bytes, static_cast<unsigned int>(n));
        if (auto model = CfgSrvDriverChannel::readDump(hex)) model->BuildMembersPacket();
        break;
    }
    }
    return 0;
}
