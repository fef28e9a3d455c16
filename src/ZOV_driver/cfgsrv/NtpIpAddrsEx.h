#pragma once
#include <cstdint>

#include "ZOV_driver/support/CString.h"

namespace tesk::lon_ltip_config_server {

class CArchive;

// The two time servers of a channel or a router.
class NtpIpAddrsEx {
public:
    // The 16-byte list as stored: status (non-zero: no server usable), two addresses (host
    // order) and two ports.
    struct List {
        uint32_t status = 1;
        uint32_t address1 = 0;
        uint32_t address2 = 0;
        uint16_t port1 = 123;
        uint16_t port2 = 123;
    };

    NtpIpAddrsEx() = default;
    virtual ~NtpIpAddrsEx() = default;

    void setHostName1(const char* name);
    void setHostName2(const char* name);
    // While unresolved, host names given as dotted addresses resolve (status 0); otherwise the
    // list falls back to status 1 without addresses. Returns the list.
    const List& updateNtpServerList();

    void writeList(CArchive& ar) const;
    void readList(CArchive& ar);

    bool m_bResolved = false;
    List m_list;
    CString m_strHostName1;
    CString m_strHostName2;

    // The plug-in's default record (status 1, no addresses, ports 123).
    static NtpIpAddrsEx& globalDefault();
    // Status 1, no addresses, no ports, empty names; lives for the whole run.
    static const NtpIpAddrsEx& empty();
};

}  // namespace tesk::lon_ltip_config_server
