#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "ZOV_driver/support/CSemaphore.h"

namespace tesk::lon_ltip_config_server {

// Decodes a LonTalk/IP packet into readable lines, section by section; the deriving class
// decides where each line goes. Whole dumps are serialised by the viewer's lock.
class LtIpProtocolViewer : public CSemaphore {
public:
    ~LtIpProtocolViewer() override = default;

    // One dump block of a sent (direction 1) or received (0) packet; the bytes are only read
    // during the call.
    void ShowPacket(int32_t direction, const sockaddr_in* peer, int32_t length, const uint8_t* bytes);
    // One finished line.
    virtual void Show(const char* line) = 0;

    // Short name of a packet type for the summary line; null for none.
    static const char* shortTypeName(int32_t type);
    // Long name of a packet type for the header section.
    static std::string longTypeName(int32_t type);

private:
    // Field reads: 0 (or empty) and no move when the field does not fit.
    uint32_t u8();
    uint32_t u16();
    uint32_t u32();
    bool has(int32_t n) const { return m_iPos >= 0 && n <= m_iLength - m_iPos; }
    void line(size_t limit, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void addressLine(size_t limit, const char* label);
    void bytesLine(size_t limit, const char* label, uint32_t count);

    void showHeader();
    void showChannelMembers();
    void showChannelRouting();
    void showDeviceConfigure();
    void showEchConfigure();
    void showEchVersion();
    void showTimeSync();
    void showRequestChannelRouting();
    void showRequestDeviceConfig();
    void showResponse();

    int32_t m_iPos = 0;
    int32_t m_iLength = 0;
    const uint8_t* m_pData = nullptr;
    int32_t m_iType = 0;
};

// The plug-in's viewer: standard output plus debug channels 0 and 1.
class ProtocolViewer : public LtIpProtocolViewer {
public:
    void Show(const char* line) override;
    // The one viewer of the plug-in.
    static ProtocolViewer& global();
};

}  // namespace tesk::lon_ltip_config_server
