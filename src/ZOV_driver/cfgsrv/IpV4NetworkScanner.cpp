/*
 * Runs the scan script over an address range and passes what it prints to the driver. The members
 * must be set before start, which reports the own address, builds the argument list and hands it
 * to run. From then on the launcher's reader thread calls parseLine, so results leave that thread
 * only as messages on the driver's queue or through postSysLog.
 */
#include "ZOV_driver/cfgsrv/IpV4NetworkScanner.h"

#include <arpa/inet.h>

#include <vector>

#include "ZOV_driver/support/CsTrace.h"
#include "ZOV_driver/cfgsrv/EventMessage.h"
#include "ZOV_driver/cfgsrv/Utilities.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"

namespace tesk::lon_ltip_config_server {

using tesk::base::Logger;

namespace {

constexpr const char* kStart = "tesk::lon_ltip_config_server::IpV4NetworkScanner::start";
constexpr const char* kParse = "tesk::lon_ltip_config_server::IpV4NetworkScanner::parseLine";
// The system log's highest level.
constexpr int32_t kErrorSeverity = 5;

// Sends a copy because parseLine refills the same event for each address of a run; a queued
// message must not change with the next line. A failed send is not repeated.
void send(tesk::base::MessageQueue* queue, const EventMessage& event) {
    // The queue owns the copy whatever the result.
    (void)queue->send(new EventMessage(event), 10000, tesk::base::MessageQueue::normal);
}

// A dotted IPv4 address and nothing else (surrounding blanks allowed); false otherwise.
bool readAddress(const std::string& line, uint32_t& address) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const size_t last = line.find_last_not_of(" \t");
    const std::string text = line.substr(first, last - first + 1);
    in_addr parsed{};
    if (text.size() > 15 || inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    return true;
}

}  // namespace

// The base destructor would stop the reader too, but only after this class's overrides and members
// are gone, while the reader may still be calling parseLine.
IpV4NetworkScanner::~IpV4NetworkScanner() {
    cancel();
    wait();
}

int IpV4NetworkScanner::start(uint32_t first, uint32_t last, const std::string& interfaceName) {
    CS_TRACE(0, "[IpV4NetworkScanner::%s]Enter (%08x, %08x)\n", kStart, first, last);
    if (m_dwOwnAddress != 0 && m_dwOwnAddress >= first && m_dwOwnAddress <= last && m_pDriverQueue) {
        EventMessage own;
        own.id = m_iEventId;
        own.set("Address", IpToText(m_dwOwnAddress, 0));
        own.set("Progress", "ignore");
        send(m_pDriverQueue, own);
    }
    CS_TRACE(0, "[IpV4NetworkScanner::%s]%08x, %08x\n", kStart, htonl(first), htonl(last));
    std::vector<std::string> arguments{"--ignoredups"};
    if (!interfaceName.empty()) arguments.push_back("--interface=" + interfaceName);
    const std::string range = IpToText(first, 0) + "-" + IpToText(last, 0);
    CS_TRACE(0, "[IpV4NetworkScanner::%s]Argument: %s\n", kStart, range.c_str());
    arguments.push_back(range);
    // The result is 0 even when the start fails; the caller learns of that through onScanDone,
    // which then runs on the calling thread and without an event.
    if (!run(m_strScript, arguments)) {
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("[IpV4NetworkScanner::start] '%s' could not be started", m_strScript.c_str());
        // No reader will report the end: the scan ends here.
        onScanDone(nullptr);
    }
    return 0;
}

EventBase* IpV4NetworkScanner::createEvent() { return new EventMessage(); }

int IpV4NetworkScanner::parseLine(EventBase* event, const std::string& line, bool error) {
    CS_TRACE(0, "[IpV4NetworkScanner::%s]Line: '%s'\n", kParse, line.c_str());
    if (error) {
        // The system logger belongs to the driver thread; this is the reader's: the record goes
        // through the driver's queue.
        if (m_pDriver != nullptr)
            m_pDriver->postSysLog("'" + m_strScript + "' failed with error: " + line.substr(0, kMaxErrorText),
                                  kErrorSeverity, "channel");
        return 0;
    }
    if (line.find("packets") != std::string::npos) return 0;
    uint32_t address = 0;
    if (!readAddress(line, address) || address == 0 || address == 0xFFFFFFFFu) return 0;
    const std::string dotted = IpToText(address, 0);
    CS_TRACE(0, "[IpV4NetworkScanner::%s]Found IP address: %s\n", kParse, dotted.c_str());
    auto* found = dynamic_cast<EventMessage*>(event);
    if (!found || !m_pDriverQueue) return 0;
    found->id = m_iEventId;
    found->set("Address", dotted);
    send(m_pDriverQueue, *found);
    return 0;
}

}  // namespace tesk::lon_ltip_config_server
