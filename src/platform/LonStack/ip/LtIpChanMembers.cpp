/*
 * Writes and reads the channel membership body: a 16-byte fixed part that holds the member count,
 * then one entry per member.
 */
#include "platform/LonStack/ip/LtIpChanMembers.h"

#include "platform/LonStack/ip/LtIpBytes.h"

int LtIpChanMembers::bodySize() const {
    // The count travels in 16 bits, so bodySize and buildBody must cap the list alike; two members
    // give 16 + 2 * 12 = 40 bytes.
    const size_t n = m_members.size() > 0xFFFF ? 0xFFFF : m_members.size();
    return kFixedSize + static_cast<int>(n) * kEntrySize;
}

void LtIpChanMembers::buildBody(LtIpWriter& w) const {
    const size_t n = m_members.size() > 0xFFFF ? 0xFFFF : m_members.size();
    w.u32(m_dateTime);
    w.u32(m_sendListDateTime);
    w.u32(m_mbz);
    w.u16(static_cast<uint16_t>(n));
    w.u16(0);
    for (size_t i = 0; i < n; ++i) {
        w.u32(m_members[i].ipAddress);
        w.u16(m_members[i].port);
        w.u16(0);
        w.u32(m_members[i].dateTime);
    }
}

bool LtIpChanMembers::parseBody(LtIpReader& r) {
    uint16_t count = 0, mbz = 0;
    if (!(r.u32(m_dateTime) && r.u32(m_sendListDateTime) && r.u32(m_mbz) && r.u16(count) && r.u16(mbz)))
        return false;
    // Checked before the list is sized: a count of 3 needs 36 bytes left. The reads in the loop
    // then cannot fail and go untested.
    if (static_cast<size_t>(count) * kEntrySize > r.remaining()) return false;
    m_members.assign(count, Member{});
    for (auto& m : m_members) {
        uint16_t zero = 0;
        r.u32(m.ipAddress);
        r.u16(m.port);
        r.u16(zero);
        r.u32(m.dateTime);
    }
    return true;
}
