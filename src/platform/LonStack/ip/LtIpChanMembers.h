#pragma once
#include <vector>

#include "platform/LonStack/ip/LtIpPktHeader.h"

// Channel membership (4): date-times and one 12-byte entry per member.
class LtIpChanMembers : public LtIpPktHeader {
public:
    struct Member {
        uint32_t ipAddress = 0;
        uint16_t port = 0;
        uint32_t dateTime = 0;
    };
    static constexpr int kFixedSize = 16;
    static constexpr int kEntrySize = 12;
    LtIpChanMembers() { m_packetType = PKTTYPE_CHNMEMBERS; }

    uint32_t m_dateTime = 0;
    uint32_t m_sendListDateTime = 0;
    uint32_t m_mbz = 0;  // the third date-time of the compatible mode
    std::vector<Member> m_members;

protected:
    int bodySize() const override;
    void buildBody(LtIpWriter& w) const override;
    bool parseBody(LtIpReader& r) override;
};
