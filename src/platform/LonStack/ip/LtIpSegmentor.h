#pragma once
#include <cstdint>
#include <list>
#include <vector>

class LtIpRequest;
class LtIpSegment;

// Where a segmentor hands the segments it builds (the IP link of its owner).
class LtIpSegmentSink {
public:
    virtual ~LtIpSegmentSink() = default;
    // Sends one finished segment datagram to the address and port (host order).
    virtual bool sendSegment(const uint8_t* data, int length, uint32_t ipAddress, uint16_t port) = 0;
};

// Splits outgoing packets into segments and reassembles received ones. Not thread-safe:
// one thread uses it.
class LtIpSegmentor {
public:
    // Packet bytes per segment: a segment with extended header and digest stays below 548.
    static constexpr int kSegmentData = 480;
    // No reassembly grows beyond this; the owner applies its own, smaller limit.
    static constexpr int kMaxReassembly = 65535;
    static constexpr int kMaxAssemblies = 32;
    static constexpr uint32_t kAssemblyTimeoutMs = 10000;

    // The sink is not owned.
    void setLink(LtIpSegmentSink* sink) { _sink = sink; }
    // Digest settings of the segments built; the key is copied.
    void setAuthentication(bool on, const uint8_t key[16], bool standardVariant);
    // The NAT header extension the segments carry.
    void setExtendedHeader(bool on, uint32_t localIp, uint32_t natIp, uint16_t port);

    // Sends packet[0..length) as segments under the request's id; false when nothing could
    // be sent (no sink, empty packet, too large, a send failed).
    bool buildSegments(const LtIpRequest& request, const uint8_t* packet, int length, uint32_t ipAddress,
                       uint16_t port);
    // Adds a received segment. True when it completed a packet: out receives a new[] buffer
    // the caller owns and must delete[], outLength its size. Out-of-order segments drop their
    // packet's reassembly; a first segment starts it again.
    bool receivedPacket(const LtIpSegment& segment, uint32_t ipAddress, uint16_t port, uint8_t*& out,
                        int& outLength);
    int pendingAssemblies() const { return static_cast<int>(_assemblies.size()); }

private:
    struct Assembly {
        uint32_t ip;
        uint16_t port;
        uint16_t requestId;
        uint8_t nextSegment;
        uint32_t started;
        std::vector<uint8_t> data;
    };
    LtIpSegmentSink* _sink = nullptr;
    bool _auth = false;
    bool _standard = true;
    uint8_t _key[16] = {};
    bool _ext = false;
    uint32_t _extLocal = 0, _extNat = 0;
    uint16_t _extPort = 0;
    std::list<Assembly> _assemblies;
};
