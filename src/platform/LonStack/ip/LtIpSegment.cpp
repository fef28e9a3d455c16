/*
 * Splits a packet into numbered segments for sending and joins received segments back into a
 * packet. buildSegments() gives each piece its own header, adds a digest if asked, and passes it
 * to the sink. receivedPacket() keeps one assembly per sender address, port and request id, and
 * needs the segments in order, from the one flagged first to the one flagged last.
 */
#include "platform/LonStack/ip/LtIpSegment.h"

#include <chrono>
#include <cstring>

#include "platform/LonStack/ip/LtIpBytes.h"
#include "platform/LonStack/ip/LtIpRequest.h"
#include "platform/LonStack/ip/LtIpSegmentor.h"
#include "platform/LonStack/ip/LtMD5.h"

void LtIpSegment::buildBody(LtIpWriter& w) const {
    w.u32(m_dateTime);
    w.u16(m_requestId);
    w.u8(m_segmentId);
    w.u8(m_flags);
    w.bytes(m_data.data(), m_data.size());
}

bool LtIpSegment::parseBody(LtIpReader& r) {
    if (!(r.u32(m_dateTime) && r.u16(m_requestId) && r.u8(m_segmentId) && r.u8(m_flags))) return false;
    // The payload has no length field of its own: it is whatever the packet size leaves after the
    // 8 fixed bytes.
    m_data.assign(r.here(), r.here() + r.remaining());
    return r.skip(r.remaining());
}

namespace {
// A steady clock, so setting the wall clock does not expire assemblies.
uint32_t nowMs() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
}  // namespace

void LtIpSegmentor::setAuthentication(bool on, const uint8_t key[16], bool standardVariant) {
    _auth = on;
    _standard = standardVariant;
    // A null key keeps the one set before.
    if (key) memcpy(_key, key, sizeof _key);
}

void LtIpSegmentor::setExtendedHeader(bool on, uint32_t localIp, uint32_t natIp, uint16_t port) {
    _ext = on;
    _extLocal = localIp;
    _extNat = natIp;
    _extPort = port;
}

bool LtIpSegmentor::buildSegments(const LtIpRequest& request, const uint8_t* packet, int length,
                                  uint32_t ipAddress, uint16_t port) {
    if (!_sink || !packet || length <= 0 || length > kMaxReassembly) return false;
    // Rounds up: kSegmentData + 1 bytes make 2 segments. More than 255 are refused, as segment ids
    // have 8 bits.
    const int count = (length + kSegmentData - 1) / kSegmentData;
    if (count > 255) return false;
    uint8_t datagram[LtIpPktHeader::kBaseSize + LtIpPktHeader::kExtSize + 8 + kSegmentData + LtMD5::kDigestSize];
    for (int i = 0; i < count; ++i) {
        LtIpSegment seg;
        seg.m_bExtHdr = _ext;
        seg.m_extLocalIp = _extLocal;
        seg.m_extNatIp = _extNat;
        seg.m_extPort = _extPort;
        seg.m_dateTime = LtIpPktHeader::getDateTime();
        seg.m_requestId = request.m_requestId;
        // Ids count up from the request's and wrap: 250 + 6 becomes 0. The receiver's counter
        // wraps the same way.
        seg.m_segmentId = static_cast<uint8_t>(request.m_segmentId + i);
        // A packet that fits one segment carries both flags.
        seg.m_flags = static_cast<uint8_t>((i == count - 1 ? LtIpSegment::kLast : 0) |
                                           (i == 0 ? LtIpSegment::kFirst : 0));
        const int offset = i * kSegmentData;
        const int piece = length - offset < kSegmentData ? length - offset : kSegmentData;
        seg.m_data.assign(packet + offset, packet + offset + piece);
        // The other digest variant also appends a digest, but leaves this flag unset.
        if (_auth && _standard) seg.m_protocolFlags |= LtIpPktHeader::kSecureFlag;
        int size = seg.build(datagram, sizeof datagram);
        if (size == 0) return false;
        if (_auth) {
            LtMD5::digest(_key, sizeof _key, datagram, size, datagram + size, _standard);
            size += LtMD5::kDigestSize;
        }
        // Segments sent before a failure are not taken back.
        if (!_sink->sendSegment(datagram, size, ipAddress, port)) return false;
    }
    return true;
}

bool LtIpSegmentor::receivedPacket(const LtIpSegment& segment, uint32_t ipAddress, uint16_t port, uint8_t*& out,
                                   int& outLength) {
    out = nullptr;
    outLength = 0;
    const uint32_t now = nowMs();
    // Age counts from the first segment; later ones do not extend it.
    for (auto it = _assemblies.begin(); it != _assemblies.end();)
        it = (now - it->started > kAssemblyTimeoutMs) ? _assemblies.erase(it) : std::next(it);

    auto found = _assemblies.end();
    for (auto it = _assemblies.begin(); it != _assemblies.end(); ++it)
        if (it->ip == ipAddress && it->port == port && it->requestId == segment.m_requestId) found = it;

    if (segment.isFirst()) {
        // A repeated first segment starts the assembly afresh.
        if (found != _assemblies.end()) _assemblies.erase(found);
        // New assemblies go to the back, so the front one is the oldest.
        if (static_cast<int>(_assemblies.size()) >= kMaxAssemblies) _assemblies.pop_front();
        _assemblies.push_back(Assembly{ipAddress, port, segment.m_requestId, segment.m_segmentId, now, {}});
        found = std::prev(_assemblies.end());
    } else if (found == _assemblies.end()) {
        return false;
    }
    // A gap, a duplicate or too much data drops the whole assembly; the sender must begin again
    // with a first segment.
    if (segment.m_segmentId != found->nextSegment ||
        found->data.size() + segment.m_data.size() > static_cast<size_t>(kMaxReassembly)) {
        _assemblies.erase(found);
        return false;
    }
    found->data.insert(found->data.end(), segment.m_data.begin(), segment.m_data.end());
    found->nextSegment = static_cast<uint8_t>(found->nextSegment + 1);
    // False here means only that the packet is not complete yet.
    if (!segment.isLast()) return false;
    outLength = static_cast<int>(found->data.size());
    // The caller owns the array and frees it with delete[]. At least one byte is allocated, so an
    // empty packet also yields a non-null pointer.
    out = new uint8_t[found->data.empty() ? 1 : found->data.size()];
    if (!found->data.empty()) memcpy(out, found->data.data(), found->data.size());
    _assemblies.erase(found);
    return true;
}
