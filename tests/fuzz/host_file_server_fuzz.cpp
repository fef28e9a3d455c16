// The host node's file-transfer server takes file requests, positions, object requests, data
// messages and memory accesses from the network: every sequence of them must stay inside the
// node's files and directory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZOV_driver/hostnode/HostDevice.h"
#include "platform/LonStack/LtIncomingAddress.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtMsgIn.h"
#include "platform/LonStack/LtRespIn.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"

namespace {

using tesk::lon_driver::FileXfer;
using tesk::lon_driver::HostDevice;

// The three FILE records and the two VAR records are what the rest of the harness relies on:
// node() creates disk files under the same three names, and the variables' positions, 0 and 1, are
// the indices it passes on. The writable file lists 64 bytes, 00 to 3F.
const char* const kXif =
    "File: fuzz.xif, XIF Version 4.401\n"
    "A node with three files\n"
    "Run on Mon Jan  1 00:00:00 2024\n"
    "90:00:01:0A:05:04:04:01\n"
    "1 15 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 4 0 2 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 0 0 0\n"
    "0 0 0 0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "*\n\"&3.4@0NodeObject;fuzz\n\n"
    "VAR nvoFileStat 0 0 0 0\n0 0 0 1 0 0 0 0 0 0 0 0 0\n\"@0|2\n74 * 1\n4 0 27 0 0\n\n"
    "VAR nvoObjStat 1 0 0 0\n0 0 0 1 0 0 0 0 0 0 0 0 0\n\"@0|5\n93 * 1\n4 0 6 0 0\n\n"
    "FILE template 0 2\n\"1,2,0\\x84,49,2;\"\n\n"
    "FILE writable 1 1\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F\n"
    "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F\n30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F\n\n"
    "FILE constant 2 1\n02 58\n";

// Built on the first call and kept for the whole process, so whatever one input leaves in the node
// or its files is there for the next; a failure may need the earlier inputs to show again.
HostDevice* node() {
    static HostDevice* host = [] {
        tesk::base::Logger::_logLevel = tesk::base::Logger::ERROR;
        char folder[] = "/tmp/host_file_server_fuzz_XXXXXX";
        // mkdtemp fills in the X's in place, hence the writable array. The trailing slash matters
        // because file names are appended directly.
        const std::string dir = mkdtemp(folder) != nullptr ? std::string(folder) + "/" : std::string("/tmp/");
        const std::string path = dir + "fuzz.xif";
        if (std::FILE* f = std::fopen(path.c_str(), "w")) {
            std::fputs(kXif, f);
            std::fclose(f);
        }
        FileXfer::setFileFolder(dir);
        // Copies on disk so that reads open.
        for (const char* name : {"template", "writable", "constant"}) {
            if (std::FILE* f = std::fopen((dir + name).c_str(), "wb")) {
                // 64 bytes matches the length of the writable file in the XIF text.
                const std::vector<uint8_t> zeros(64, 0);
                std::fwrite(zeros.data(), 1, zeros.size(), f);
                std::fclose(f);
            }
        }
        // Both live until the process ends.
        auto* channel = new LtLtLogicalChannel(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        auto* h = new HostDevice(3, channel, path.c_str());
        // Indices follow the order of the VAR records: nvoFileStat is 0, nvoObjStat is 1.
        h->setFileStatusNvIndex(0);
        h->setObjStatusNvIndex(1);
        return h;
    }();
    return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HostDevice* host = node();
    // Shared by all steps of one input: the domain index set by an open still applies to later
    // seeks.
    LtIncomingAddress from;
    size_t at = 0;
    // Hands out the next n bytes, or null without consuming anything when fewer remain. With 5
    // bytes and at = 3, take(3) fails, the step is skipped and byte 3 becomes the next op.
    auto take = [&](size_t n) -> const uint8_t* {
        if (at + n > size) return nullptr;
        const uint8_t* p = data + at;
        at += n;
        return p;
    };
    while (at < size) {
        const uint8_t op = data[at++] % 10;
        const uint8_t* p = nullptr;
        switch (op) {
        case 0:
            if ((p = take(13)) != nullptr) {
                // Copied because the input is const and the first byte is folded into 0 to 7. The
                // 13th byte serves twice: 0x83 selects the flex domain and gives 131 % 6 = 5.
                uint8_t request[12];
                std::copy(p, p + 12, request);
                request[0] %= 8;
                from.setDomainIndex(p[12] & 0x80 ? LtIncomingAddress::FLEX_DOMAIN_INDEX : 0);
                host->OpenFileForTransfer(request, p[12] % 6, from);
            }
            break;
        case 1:
            if ((p = take(7)) != nullptr) host->SeekFileForTransfer(p, p[6] % 6, from);
            break;
        case 2:
            if ((p = take(3)) != nullptr) host->objectRequest(p);
            break;
        case 3:
            if ((p = take(2)) != nullptr) {
                // The two header bytes stay consumed even when the body is cut short. In p[1], bit
                // 0 forces code 0x3E and bit 1 picks the service: 0x03 is a 0x3E request, 0x40 an
                // unacknowledged message with code 0x40.
                const size_t length = p[0] % 40;
                const uint8_t* body = take(length);
                if (body == nullptr) break;
                LtMsgIn m;
                m.setCode(p[1] & 1 ? 0x3E : p[1]);
                m.setServiceType(p[1] & 2 ? LT_REQUEST : LT_UNACKD);
                m.setData(body, static_cast<int>(length));
                host->handleMsgArrives(m);
            }
            break;
        case 4:
        case 5:
            if ((p = take(3)) != nullptr) {
                const int address = (p[0] << 8) | p[1];
                // Sized exactly to the length passed on, so an access past it leaves the heap
                // block.
                std::vector<uint8_t> buffer(p[2], 0xA5);
                if (op == 4)
                    (void)host->readDirectMemory(address, buffer.data(), p[2]);
                else
                    (void)host->writeDirectMemory(address, buffer.data(), p[2]);
            }
            break;
        case 6:
            if ((p = take(1)) != nullptr) host->handleMsgCompletes(p[0] & 1);
            break;
        case 7:
            if ((p = take(1)) != nullptr) {
                LtRespIn r;
                r.setCode(p[0]);
                host->handleRespArrives(r);
            }
            break;
        case 8: host->statusDelayExpired(); break;
        case 9:
            if ((p = take(4)) != nullptr) {
                // The index can be 3, one past the declared files. The offset is low byte first,
                // unlike the memory address above. For example, 0x83 writes to index 3.
                tesk::base::Buffer region(p[3]);
                if (p[0] & 0x80)
                    (void)host->writeToFile(p[0] % 4, p[1] | (p[2] << 8), region);
                else
                    (void)host->readFromFile(p[0] % 4, p[1] | (p[2] << 8), p[3], region);
            }
            break;
        }
    }
    return 0;
}
