/*
 * Keeps two time server names and the address list derived from them. Setting a name only clears
 * the resolved flag; the next updateNtpServerList call rebuilds the list, and later calls return
 * it as it is. writeList and readList must keep the same field order, and they leave the names and
 * the flag alone.
 */
#include "ZOV_driver/cfgsrv/NtpIpAddrsEx.h"

#include <arpa/inet.h>

#include "ZOV_driver/support/CArchive.h"
#include "ZOV_driver/support/CsTrace.h"

namespace tesk::lon_ltip_config_server {

namespace {
// Numeric names only: the listener thread must not block on name look-ups.
bool dotted(const CString& name, uint32_t& address) {
    in_addr a{};
    if (name.IsEmpty() || inet_pton(AF_INET, name.c_str(), &a) != 1) return false;
    address = ntohl(a.s_addr);
    return true;
}
}  // namespace

void NtpIpAddrsEx::setHostName1(const char* name) {
    m_strHostName1 = name;
    m_bResolved = false;
}

void NtpIpAddrsEx::setHostName2(const char* name) {
    m_strHostName2 = name;
    m_bResolved = false;
}

const NtpIpAddrsEx::List& NtpIpAddrsEx::updateNtpServerList() {
    if (m_bResolved) return m_list;
    CS_TRACE(0, "Enter");
    uint32_t a1 = 0, a2 = 0;
    const bool first = dotted(m_strHostName1, a1);
    const bool second = dotted(m_strHostName2, a2);
    if (first || second) {
        m_list.status = 0;
        // A single usable name always lands in address1: if only the second one parses, its
        // address moves up and address2 stays 0.
        m_list.address1 = first ? a1 : a2;
        m_list.address2 = first && second ? a2 : 0;
        m_bResolved = true;
    } else {
        // The resolved flag stays false here, so the next call tries again.
        m_list.status = 1;
        m_list.address1 = 0;
        m_list.address2 = 0;
    }
    return m_list;
}

void NtpIpAddrsEx::writeList(CArchive& ar) const {
    ar << m_list.status << m_list.address1 << m_list.address2 << m_list.port1 << m_list.port2;
}

void NtpIpAddrsEx::readList(CArchive& ar) {
    ar >> m_list.status >> m_list.address1 >> m_list.address2 >> m_list.port1 >> m_list.port2;
}

NtpIpAddrsEx& NtpIpAddrsEx::globalDefault() {
    static NtpIpAddrsEx record;
    return record;
}

const NtpIpAddrsEx& NtpIpAddrsEx::empty() {
    static const NtpIpAddrsEx record = [] {
        NtpIpAddrsEx r;
        // The member defaults are 123, so the ports of the empty record must be cleared
        // explicitly.
        r.m_list.port1 = 0;
        r.m_list.port2 = 0;
        return r;
    }();
    return record;
}

// Built when the plug-in is loaded, like the other globals of the engine.
static NtpIpAddrsEx& s_loadTimeDefault = NtpIpAddrsEx::globalDefault();

}  // namespace tesk::lon_ltip_config_server
