/*
 * Runs the UDP side of one channel's configuration server: a thread receives packets, brings the
 * routers' configuration, membership and routing in line with the channel, and reports changes to
 * the driver as records. Each pass holds the channel lock and handles a command, router
 * verification, channel deadlines, time-outs and a bounded receive phase, in that order. A request
 * is kept in the router's transaction, from which the time-out check can repeat it. Records posted
 * during a pass are delivered after the lock is released. SetupListener must set the channel and
 * bind the socket before the thread starts.
 */
#include "ZOV_driver/cfgsrv/CChannelListener.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CLtipNATDevice.h"
#include "ZOV_driver/support/CsTrace.h"
#include "ZOV_driver/cfgsrv/LtIpProtocolViewer.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
#include "ZOV_driver/cfgsrv/Utilities.h"
#include "platform/LonStack/ip/LtIpChanMembers.h"
#include "platform/LonStack/ip/LtIpDateTimeStr.h"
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
#include "platform/LonStack/ip/LtIpRequest.h"
#include "platform/LonStack/ip/LtIpResponse.h"
#include "platform/LonStack/ip/LtIpSegment.h"
#include "platform/LonStack/ip/LtIpTimeSynch.h"
#include "platform/LonStack/ip/LtMD5.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/util/DateTimeUtils.h"

namespace tesk::lon_ltip_config_server {

using tesk::base::Logger;

std::atomic<bool> CChannelListener::s_packetLog{false};
std::atomic<bool> CChannelListener::s_log{false};

namespace {

constexpr uint8_t kEmptyNid[6] = {};

// The address is in host byte order, so its top byte is printed first. The longest result, four
// three-digit numbers and a five-digit port, takes 21 characters and fits the buffer.
std::string addrPort(uint32_t address, uint16_t port) {
    char text[32];
    snprintf(text, sizeof text, "%d.%d.%d.%d:%d", static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 255),
             static_cast<int>((address >> 8) & 255), static_cast<int>(address & 255), static_cast<int>(port));
    return text;
}

// Takes both values in host byte order, as the router objects store them, and converts them here;
// callers must not convert them first.
sockaddr_in socketAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// Serialises a packet into a buffer of exactly its own size. An empty vector stands for a failed
// build, and SendPacket turns such a packet away because it is shorter than a header.
std::vector<uint8_t> build(LtIpPktHeader& packet) {
    std::vector<uint8_t> bytes(static_cast<size_t>(packet.size()));
    if (packet.build(bytes.data(), static_cast<int>(bytes.size())) == 0) bytes.clear();
    return bytes;
}

// The name a registration carries, up to its first zero byte; a leading 238 reads as 'i'.
std::string registeredName(const LtIpDevRegister& reg) {
    std::string name(reg.m_name.begin(), reg.m_name.end());
    // strnlen is bounded by the size, so a name that carries no zero byte is kept whole.
    name.resize(strnlen(name.c_str(), name.size()));
    if (!name.empty() && static_cast<uint8_t>(name[0]) == 238) name[0] = 'i';
    return name;
}

// Six bytes make one neuron ID. A longer list counts as well; callers then use its first six
// bytes.
bool carriesNid(const LtIpDevRegister& reg) { return reg.m_neuronIds.size() >= 6; }

// Each text except that of code 0 ends in a space, because it is placed directly before the word
// "Response" in the log line. The buffer is written only for codes above 5 and must live as long
// as the returned pointer is used.
const char* responseCodeText(uint8_t code, char* buffer, size_t size) {
    switch (code) {
    case 0: return "";
    case 1: return "(type: FIXED) ";
    case 2: return "(type: INCOMPATIBLE MESSAGE) ";
    case 3: return "(type: CAN'T COMPLY) ";
    case 4: return "(type: REFUSED) ";
    case 5: return "(type: NOT SUPPORTED) ";
    default: snprintf(buffer, size, "(type: UNKNOWN [%d]) ", static_cast<int>(code)); return buffer;
    }
}

}  // namespace

// Both segmentors send through the listener's one link. That link has no socket until
// PrepareSegmentors hands it over on the listener thread.
CChannelListener::CChannelListener() {
    m_rxSegmentor.setLink(&m_link);
    m_txSegmentor.setLink(&m_link);
}

// Stops the thread before anything it uses goes away. The flag is set first, then the event ends a
// wait in progress, and after the join the socket and the lists can be taken down without a lock.
CChannelListener::~CChannelListener() {
    if (m_thread.joinable()) {
        m_bStop = 1;
        m_socket.event().SetEvent();
        m_thread.join();
    }
    m_socket.Close();
    m_commands.clear();
    m_verifyList.clear();
}

// ---------------------------------------------------------------- helpers

void CChannelListener::post(const UpdateMsg& msg) {
    // With no driver queue set, records are dropped here, before they can pile up in the outbox.
    if (!m_pDriverQueue) return;
    // The listener thread holds the channel lock for its whole pass; a full driver queue must
    // not keep the driver (which takes that lock) waiting, so its records go out after the pass.
    if (std::this_thread::get_id() == m_listenerThreadId.load()) {
        m_outbox.push_back(msg);
        return;
    }
    // The queue owns the copy whatever the result; a refused record is lost.
    (void)m_pDriverQueue->send(new UpdateMsg(msg), 10000, tesk::base::MessageQueue::normal);
}

// Must run without the channel lock, which is why the thread calls it after the unlock and once
// more when its loop ends. The swap empties the outbox first; the records then go out in the order
// in which they were posted.
void CChannelListener::flushPosts() {
    std::vector<UpdateMsg> out;
    out.swap(m_outbox);
    if (!m_pDriverQueue) return;
    for (const UpdateMsg& msg : out)
        (void)m_pDriverQueue->send(new UpdateMsg(msg), 10000, tesk::base::MessageQueue::normal);
}

// For records that need no more than the ids. Without a channel or a router the id in question is
// 0.
void CChannelListener::postForDev(int32_t kind, CLtipDev* dev) {
    UpdateMsg msg;
    msg.kind = kind;
    msg.channelId = m_pChannel ? m_pChannel->m_iChannelId : 0;
    msg.deviceId = dev ? dev->m_iDeviceId : 0;
    post(msg);
}

sockaddr_in CChannelListener::destinationOf(const CLtipDev* dev) const {
    return socketAddress(dev->GetIpAddressForServer(), dev->m_wPort);
}

uint16_t CChannelListener::nextRequestId(CLtipDev* dev) {
    // The counter is tested before use, so 223 is still given out and the call after it returns
    // 123.
    if (dev->m_iRequestCounter > 223) dev->m_iRequestCounter = 123;
    return static_cast<uint16_t>(dev->m_iRequestCounter++);
}

// Numbers requests to senders that match no router and therefore have no counter of their own. The
// ids run up to 163 and start over at 123.
uint16_t CChannelListener::nextOwnRequestId() {
    if (m_iOwnRequestCounter > 163) m_iOwnRequestCounter = 123;
    return static_cast<uint16_t>(m_iOwnRequestCounter++);
}

uint16_t CChannelListener::nextChannelRequestId() {
    // Incremented before the test, so the id after 600 is 500. This range is kept apart from the
    // per-router ids, which end at 223.
    if (++m_pChannel->m_iRequestCounter > 600) m_pChannel->m_iRequestCounter = 500;
    return static_cast<uint16_t>(m_pChannel->m_iRequestCounter);
}

// Tells which of the two digest forms comes first: the standard one unless the channel runs in
// compatible mode. Sending, checking and the segmentors all take it from here, so they stay in
// step.
bool CChannelListener::firstVariantStandard() const { return !m_pChannel->m_bCompatibleMode; }

void CChannelListener::FillHeader(LtIpPktHeader& header) const { m_pChannel->FillHeader(header); }

// Gives a request its common starting values. It has to run before the caller sets its own reason
// or address, because both are overwritten here; ReqDevStats and ReqChanRouting rely on that
// order.
void CChannelListener::InitRequest(LtIpRequest& request, uint8_t type, uint16_t requestId) const {
    request.m_dateTime = LtIpPktHeader::getDateTime();
    request.m_reason = 4;
    request.m_requestId = requestId;
    request.m_segmentId = 0;
    request.m_since = 0;
    request.m_ipAddress = 0;
    request.m_session = 123;
    request.m_sequence = 0;
    request.m_timestamp = 0;
    request.m_packetType = type;
}

// Stretches time-outs as the socket fills up: a fill level of 99 gives 1, 100 gives 10, 250 gives
// 30, 500 gives 100, and 750 or more gives 1000. Callers multiply by 8, so a router's time-out
// lies between 8 and 8000.
int32_t CChannelListener::LoadFactor() const {
    const int32_t fill = m_socket.fillLevel();
    if (fill < 100) return 1;
    if (fill < 250) return 10;
    if (fill < 500) return 30;
    if (fill < 750) return 100;
    return 1000;
}

// Hands the channel's authentication and NAT settings to both segmentors. It runs when the thread
// starts and again when m_dwTick2 or m_dwTick3 falls due, so that settings changed later reach
// them. The channel lock must be held.
void CChannelListener::PrepareSegmentors() {
    m_link.setSocket(&m_socket);
    for (LtIpSegmentor* s : {&m_rxSegmentor, &m_txSegmentor}) {
        s->setLink(&m_link);
        s->setAuthentication(m_pChannel->m_bAuthentication != 0, m_pChannel->m_authKey, firstVariantStandard());
        s->setExtendedHeader(m_pChannel->IsExtendedNatMode(), m_pChannel->m_dwIpAddress,
                             m_pChannel->GetConfigServerNatAddress(), m_pChannel->m_wPort);
    }
}

void CChannelListener::dump(const uint8_t* packet, int length) const {
    if (!logEnabled()) return;
    std::string hex;
    // Two digits, a space and the terminating zero fill the four characters exactly.
    char pair[4];
    for (int i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, "%02X ", packet[i]);
        hex += pair;
    }
    CS_TRACE(0, "%s", hex.c_str());
}

// Hands a packet to the router's transaction, which keeps the bytes and the destination for a
// repeat. Callers send the packet themselves and register it afterwards. A router has a single
// transaction record, shared by the different kinds of request.
void CChannelListener::StartTransaction(CLtipDev* dev, const uint8_t* packet, int length, const sockaddr_in* to,
                                        uint8_t answerType, int32_t requestId, int32_t authMode) {
    CDevTrans& t = dev->m_trans;
    t.m_waitPercent = m_iRetryPercent;
    t.XStart(packet, length, *to, answerType, requestId);
    // An expected type of 0 means that no transaction is open, so neither the router nor the
    // listener is marked as waiting.
    if (t.m_expectedType == 0) return;
    dev->StartTransaction(answerType, requestId, authMode, LoadFactor());
    m_bTransPending = 1;
}

// Compares an arrived packet with the router's open request. ParseRxd calls it by type alone, with
// id -1, for each packet of a known router; handleResponse calls it again with the id that the
// answer carries. A router with no stored request matches nothing.
bool CChannelListener::MatchTransaction(CLtipDev* dev, uint8_t type, int32_t requestId) {
    CDevTrans& t = dev->m_trans;
    if (t.m_payload.empty()) return false;
    if (!t.Match(type, requestId)) return false;
    // The status settles only once the renewed time-out has run down.
    dev->m_iTransTimeout = 8 * LoadFactor();
    dev->m_bTransPending = 1;
    dev->m_bWait = 1;
    return true;
}

// Turns the status bits into status words and posts a record only when the words differ from the
// last ones, so it can be called after any change. Several bits may be set at once and then give
// several words. It also starts the verification of a router that is about to become normal.
void CChannelListener::DoUIDevUpdate(CLtipDev* dev) {
    CS_TRACE(0, "------------------------");
    CS_TRACE(0, "Device: %s", dev->m_strName.c_str());
    switch (dev->m_iDeviceType) {
    case 0: CS_TRACE(0, "Type: Unknown"); break;
    case 1: CS_TRACE(0, "Type: i.LON"); break;
    case 2: CS_TRACE(0, "Type: i.LON 1000"); break;
    case 3: CS_TRACE(0, "Type: VNI"); break;
    case 4: CS_TRACE(0, "Type: LON Talk Stack"); break;
    case 5: CS_TRACE(0, "Type: Foreign"); break;
    default: CS_TRACE(0, "Type: %i", static_cast<int>(dev->m_iDeviceType)); break;
    }
    if (dev->m_iDeviceType >= 1 && dev->m_iDeviceType <= 4)
        CS_TRACE(0, "Version: %d.%02d.%03d", static_cast<int>(dev->m_iVersionMajor),
                 static_cast<int>(dev->m_iVersionMinor), static_cast<int>(dev->m_iVersionBuild));
    const int32_t bits = dev->GetStatus();
    Status fresh;
    if (bits & CLtipDev::STATUS_NORMAL) {
        fresh.set("normal");
        CS_TRACE(0, "Status: Normal");
    }
    if (bits & CLtipDev::STATUS_UNREGISTERED) {
        fresh.set("unregistered");
        CS_TRACE(0, "Status: Unregistered");
    }
    if (bits & CLtipDev::STATUS_TIMEOUT) {
        fresh.set("timeout");
        CS_TRACE(0, "Status: Timeout");
    }
    if (bits & CLtipDev::STATUS_OUT) {
        fresh.set("out");
        CS_TRACE(0, "Status: Out");
    }
    if (bits & CLtipDev::STATUS_ERROR) {
        // A router that answered it cannot comply is shown as incompatible, whatever its last
        // error number is; only then is the number looked at.
        if (dev->m_bIncompatibleAnswer) {
            fresh.set("incompatible");
            fresh.set("requiresCompatibleMode");
            CS_TRACE(0, "Status: Error (INCOMPLATIBLE)");
        } else if (dev->m_iLastError == CLtipDev::ERR_NOT_RESPONDING) {
            fresh.set("notResponding");
            CS_TRACE(0, "Status: Error (IDS_ERR_NORESP)");
        } else {
            fresh.set("error");
            CS_TRACE(0, "Status: Error (%i)", static_cast<int>(dev->m_iLastError));
        }
    }
    if (bits & CLtipDev::STATUS_DISABLED) {
        if (dev->m_bIncompatible) {
            fresh.set("incompatible");
            fresh.set("requiresCompatibleMode");
            CS_TRACE(0, "Status: Incompatible");
        } else {
            fresh.set("disable");
            CS_TRACE(0, "Status: Disable");
        }
    }
    if (bits & CLtipDev::STATUS_MAINTENANCE) {
        fresh.set("cfgSrvMaintenance");
        CS_TRACE(0, "Status: Maintenance");
    }
    if (fresh.has("normal")) {
        // A router about to show "normal" is verified first and shown "out" until its
        // configuration answer has come.
        if (!dev->m_status.has("normal") && dev->m_verifyState == eVrsIdle) {
            CS_TRACE(0, "Switched status: Out");
            dev->m_verifyDue = tesk::util::DateTimeUtils::getTimestampInMs() + kVerifyDelayMs;
            // Leaving eVrsIdle keeps later calls out of this branch until DoNotifyCmps resets the
            // state. verifyStep serves a list entry only while the router is in eVrsDelay, so
            // state and entry are set together.
            dev->m_verifyState = eVrsDelay;
            m_verifyList.push_back(dev);
            CS_TRACE(0, "VerifyRouterState : eVrsDelay");
        }
        // "normal" is held back in the two waiting states only. Once the state is eVrsTimeSync or
        // eVrsDone it passes through unchanged.
        if (dev->m_verifyState == eVrsDelay || dev->m_verifyState == eVrsWaitForConfigResponse) {
            fresh.remove("normal");
            fresh.set("out");
        }
    }
    CS_TRACE(0, "------------------------");
    CS_TRACE(0, "CLtipDev: %p", static_cast<void*>(dev));
    for (const auto& w : dev->m_status.words()) CS_TRACE(0, "Old status is: %s", w.first.c_str());
    for (const auto& w : fresh.words()) CS_TRACE(0, "Status is: %s", w.first.c_str());
    // Compared after "normal" was replaced, so a router that stays in verification does not cause
    // the same record again and again.
    if (!fresh.differs(dev->m_status)) return;
    CS_TRACE(0, "Update status");
    // Stored before the record is posted, because the record names the router but does not carry
    // its new status words.
    dev->m_status = fresh;
    UpdateMsg msg;
    msg.kind = UpdateMsg::eUpdateDeviceStatus;
    msg.channelId = m_pChannel->m_iChannelId;
    msg.deviceId = dev->m_iDeviceId;
    memcpy(msg.uniqueId, dev->m_neuronId, 6);
    post(msg);
}

// ---------------------------------------------------------------- sending

bool CChannelListener::SendPacket(const uint8_t* packet, int length, const sockaddr_in* to, const LtIpRequest* request,
                                  int authMode, bool invert) {
    // An empty or failed build ends here, which is why some callers pass their bytes on without
    // testing them.
    if (!packet || length < LtIpPktHeader::kBaseSize || !to) return false;
    // authMode 0 sends without a digest, 1 with one in any case, and 2 follows the channel's
    // authentication setting.
    const bool digest = authMode == 1 || (authMode == 2 && m_pChannel->m_bAuthentication);
    const int total = length + (digest ? LtMD5::kDigestSize : 0);
    // The digest counts towards the limit, so a packet that would fit by itself may still have to
    // go out in segments.
    if (total <= kMaxDatagram) {
        uint8_t datagram[kMaxDatagram];
        memcpy(datagram, packet, static_cast<size_t>(length));
        // Works on the copy: the caller's bytes stay as they are, and a secure flag left in a
        // stored packet does not end up in a datagram sent without a digest.
        datagram[5] &= static_cast<uint8_t>(~LtIpPktHeader::kSecureFlag);
        if (digest) {
            // invert swaps the digest form, so a standard channel sends the other one and a
            // compatible channel the standard one. The flag belongs to the standard form and must
            // be set before the digest is computed, since the digest covers the header.
            const bool standard = firstVariantStandard() != invert;
            if (standard) datagram[5] |= LtIpPktHeader::kSecureFlag;
            LtMD5::digest(m_pChannel->m_authKey, 16, datagram, length, datagram + length, standard);
        }
        if (m_socket.SendTo(datagram, total, reinterpret_cast<const sockaddr*>(to), sizeof(sockaddr_in)) == -1) {
            const int32_t error = m_socket.GetLastError();
            printf("Error: %d (%s)\n", static_cast<int>(error), strerror(error));
            CSReportError("UDP: Socket write error: %d", static_cast<int>(error));
            return false;
        }
        if (packetLogEnabled()) ProtocolViewer::global().ShowPacket(1, to, total, datagram);
        return true;
    }
    LtIpRequest segmentRequest;
    // Segments of an answer carry the id of the request they satisfy. Anything else gets a fresh
    // id from the channel's counter.
    if (request && request->m_requestId != 0) {
        segmentRequest.m_requestId = request->m_requestId;
        segmentRequest.m_segmentId = request->m_segmentId;
    } else {
        segmentRequest.m_requestId = nextChannelRequestId();
    }
    segmentRequest.m_reason = 4;
    // Address and port are turned back to host order here because the link's sendPacketTo converts
    // them again.
    if (!m_txSegmentor.buildSegments(segmentRequest, packet, length, ntohl(to->sin_addr.s_addr), ntohs(to->sin_port)))
        CSReportError("Failed to create outgoing segmented packet");
    return true;
}

// For packets that open no transaction: an answer is not awaited and the packet is not repeated.
// The destination is the router's address as the server reaches it.
void CChannelListener::buildAndSend(LtIpPktHeader& packet, CLtipDev* dev, int authMode) {
    const std::vector<uint8_t> bytes = build(packet);
    if (bytes.empty()) return;
    const sockaddr_in to = destinationOf(dev);
    SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, authMode);
}

// Answers the address the request came from rather than a router's stored one. Mode 2 gives the
// response a digest exactly when the channel uses authentication.
bool CChannelListener::SendResponse(uint8_t code, const sockaddr_in* to, uint16_t requestId) {
    LtIpResponse response;
    FillHeader(response);
    response.m_dateTime = LtIpPktHeader::getDateTime();
    response.m_code = code;
    response.m_requestId = requestId;
    const std::vector<uint8_t> bytes = build(response);
    return !bytes.empty() && SendPacket(bytes.data(), static_cast<int>(bytes.size()), to, nullptr, 2);
}

void CChannelListener::sendVariants(const uint8_t* packet, int length, const sockaddr_in* to, bool normalSending) {
    if (normalSending) {
        SendPacket(packet, length, to, nullptr, 2);
        // The second datagram is meant for a router that still checks the other digest form.
        // Without channel authentication there is no digest to vary, so one datagram is enough.
        if (m_pChannel->m_bAuthentication) SendPacket(packet, length, to, nullptr, 1, true);
        return;
    }
    // A router whose authentication state is unknown gets every form once.
    SendPacket(packet, length, to, nullptr, 1);
    SendPacket(packet, length, to, nullptr, 0);
    SendPacket(packet, length, to, nullptr, 1, true);
}

// Turns the router's last registration into the configuration the channel wants it to have. The
// stored bytes are parsed twice, one copy to be changed and one to compare with. clear puts in
// server address 0 and port 0, as the delete command needs. Nothing is sent until a registration
// has been stored.
void CChannelListener::SendDevConfigure(CLtipDev* dev, bool clear) {
    if (dev->m_regPacket.empty()) return;
    LtIpDevRegister stored;
    if (!stored.parse(dev->m_regPacket.data(), static_cast<int>(dev->m_regPacket.size()))) return;
    LtIpDevRegister reg;
    reg.parse(dev->m_regPacket.data(), static_cast<int>(dev->m_regPacket.size()));
    reg.m_packetType = PKTTYPE_DEVCONFIGURE;
    reg.m_protocolFlags = 0;
    // A router whose channel has node kind 2 keeps the membership date it registered with; the
    // others get the channel's date.
    if (!(dev->m_pChannel && dev->m_pChannel->m_iNodeKind == 2)) reg.m_chanMembersDateTime = m_pChannel->m_dwMembershipDateTime;
    reg.m_cfgServerAddress = clear ? 0 : dev->GetConfigServerAddress();
    reg.m_cfgServerPort = clear ? 0 : m_pChannel->m_wPort;
    const NtpIpAddrsEx& ntp = dev->GetNtpInfo();
    reg.m_timeServer1 = ntp.m_list.address1;
    reg.m_timeServer2 = ntp.m_list.address2;
    reg.m_timeServerPort1 = ntp.m_list.port1;
    reg.m_timeServerPort2 = ntp.m_list.port2;
    reg.m_channelTimeout = static_cast<uint16_t>(m_pChannel->m_iChannelTimeout);
    reg.m_name.assign(dev->m_strName.str().begin(), dev->m_strName.str().end());
    // The closing zero belongs to the name except for version 1. CompareDevConfig expects the same
    // extra byte, so the two places must change together.
    if (dev->m_iSupportedVersion != 1) reg.m_name.push_back(0);
    FillHeader(reg);
    std::vector<uint8_t> bytes = build(reg);
    if (bytes.empty()) return;
    // Only what follows the headers is compared, since headers carry the date and may differ in
    // length. Each side is therefore measured with its own header length.
    const size_t body = static_cast<size_t>(reg.headerSize());
    const size_t storedBody = static_cast<size_t>(stored.m_headerLength);
    const bool equal = bytes.size() - body == static_cast<size_t>(stored.m_packetSize) - storedBody &&
                       memcmp(bytes.data() + body, dev->m_regPacket.data() + storedBody, bytes.size() - body) == 0;
    uint32_t stamp;
    // An unchanged body keeps the later of the two known dates. A changed one needs a date later
    // than both: with the clock at 100, a stored date of 105 and a configuration date of 106, the
    // stamp rises to 105, then to 106, and the last step makes it 107.
    if (equal) {
        stamp = dev->m_dwConfigDateTime > stored.m_dateTime ? dev->m_dwConfigDateTime : stored.m_dateTime;
    } else {
        stamp = LtIpPktHeader::getDateTime();
        if (stored.m_dateTime > stamp) stamp = stored.m_dateTime;
        if (dev->m_dwConfigDateTime > stamp) stamp = dev->m_dwConfigDateTime;
        if (stamp == stored.m_dateTime) ++stamp;
        if (stamp == dev->m_dwConfigDateTime) ++stamp;
    }
    // For later versions this becomes the date the next registration has to repeat to count as
    // current. For version 1 the value keeps following the router's own registrations, as
    // handleRegistration stores them.
    if (dev->m_iSupportedVersion != 1) dev->m_dwConfigDateTime = stamp;
    reg.m_dateTime = stamp;
    // Built a second time because the date could be chosen only after the first build had been
    // compared.
    bytes = build(reg);
    if (bytes.empty()) return;
    CSReportDebug("Sending Device Configuration packet to %s", dev->GetDescription().c_str());
    const sockaddr_in to = destinationOf(dev);
    SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, 2);
}

// Sends a member list without entries, dated now. A disabled or deleted router gets it in place of
// the channel's list.
void CChannelListener::SendEmptyChanMembers(CLtipDev* dev) {
    LtIpChanMembers members;
    FillHeader(members);
    const uint32_t now = LtIpPktHeader::getDateTime();
    members.m_dateTime = now;
    members.m_sendListDateTime = now;
    members.m_mbz = m_pChannel->m_bCompatibleMode ? now : 0;
    CSReportDebug("Sending empty Channel Membership packet to %s", dev->GetDescription().c_str());
    buildAndSend(members, dev, 2);
    DoUIDevUpdate(dev);
}

// Rewrites the member list for a router that shares a NAT device with others. The list names these
// neighbours by the NAT address; here they get their local addresses. They all share the NAT
// address, so the port tells them apart. False, with out empty, means that the channel's own list
// is to be used.
bool CChannelListener::CreateCustomChannelMembership(CLtipDev* dev, std::vector<uint8_t>& out) {
    out.clear();
    CLtipNATDevice* nat = dev->m_pNatDev;
    // Fewer than two enabled routers behind the NAT device means there is no neighbour to rewrite.
    if (m_pChannel->m_natDevices.empty() || !nat || nat->m_dwIpAddress == 0 || nat->CountEnabled() <= 1) return false;
    LtIpChanMembers copy;
    if (!copy.parse(m_pChannel->m_membersPacket.data(), static_cast<int>(m_pChannel->m_membersPacket.size()))) return false;
    bool changed = false;
    for (int i = 0;; ++i) {
        CLtipDev* other = nat->m_devices.at(i);
        if (!other) break;
        // The receiving router's own entry keeps the NAT address. Disabled neighbours and those
        // without an address are passed over, too.
        if (other == dev || other->m_bDisabled || other->m_dwIpAddress == 0) continue;
        bool found = false;
        for (auto& m : copy.m_members) {
            if (m.ipAddress == nat->m_dwIpAddress && m.port == other->m_wPort) {
                m.ipAddress = other->m_dwIpAddress;
                found = changed = true;
            }
        }
        CS_TRACE(0, "ASSERT %i", found ? 1 : 0);
    }
    if (!changed) {
        CS_TRACE(0, "Channel Membership customization failed!\n");
        return false;
    }
    out = build(copy);
    if (out.empty()) return false;
    CSReportDebug("Customized Channel Membership packet for %s", dev->GetDescription().c_str());
    return true;
}

int CChannelListener::SendCustomChannelMembership(CLtipDev* dev, const sockaddr_in* to, const LtIpRequest* request) {
    if (m_pChannel->m_membersPacket.empty()) return 0;
    std::vector<uint8_t> custom;
    // Falls back to the channel's stored list when no customised one is needed or could be made.
    // custom has to stay alive until the send, as packet may refer to it.
    const std::vector<uint8_t>& packet = CreateCustomChannelMembership(dev, custom) ? custom : m_pChannel->m_membersPacket;
    return SendPacket(packet.data(), static_cast<int>(packet.size()), to, request, 2) ? 1 : 0;
}

// Returns true, with the packet in out, when the stored routing packet cannot go out as it is.
// There are two causes: its header no longer fits the channel's NAT settings, or the requester
// sits behind the same NAT device and needs the local address. The first also changes the stored
// packet, the second only the copy.
bool CChannelListener::CreateCustomChannelRouting(CLtipDev* routed, CLtipDev* requester, std::vector<uint8_t>& out) {
    out.clear();
    LtIpChanRouting stored;
    if (routed->m_routingPacket.empty() ||
        !stored.parse(routed->m_routingPacket.data(), static_cast<int>(routed->m_routingPacket.size())))
        return false;
    CLtipNATDevice* nat = routed->m_pNatDev;
    const bool privateCase = !m_pChannel->m_natDevices.empty() && nat && nat->m_dwIpAddress != 0 && requester &&
                             requester->m_pNatDev == nat && requester != routed;
    const bool ext = m_pChannel->IsExtendedNatMode();
    // The header is out of date when the extended part is there but not wanted or the reverse, and
    // also when it is there with an old address or port.
    bool repair = ext != stored.m_bExtHdr;
    if (stored.m_bExtHdr && !repair)
        repair = stored.m_extLocalIp != m_pChannel->m_dwIpAddress ||
                 stored.m_extNatIp != m_pChannel->GetConfigServerNatAddress() || stored.m_extPort != m_pChannel->m_wPort;
    if (!privateCase && !repair) return false;
    FillHeader(stored);
    if (repair) {
        std::vector<uint8_t> fixed = build(stored);
        if (fixed.empty()) return false;
        // The stored packet is replaced, so the next request finds a header that already fits and
        // needs no rebuild.
        routed->m_routingPacket = fixed;
        CSReportDebug("Fixed up extended header for stored Channel Routing packet %s", routed->GetDescription().c_str());
        if (!privateCase) {
            out.swap(fixed);
            return true;
        }
    }
    // Comes after the stored packet was renewed, so that the local address reaches the requester's
    // copy and not the one kept for all others.
    stored.m_unicastAddress = routed->m_dwIpAddress;
    out = build(stored);
    if (out.empty()) return false;
    CSReportDebug("Customized Channel Routing packet for %s", routed->GetDescription().c_str());
    return true;
}

void CChannelListener::SendCustomChannelRouting(CLtipDev* routed, CLtipDev* requester, const sockaddr_in* to,
                                                const LtIpRequest* request) {
    std::vector<uint8_t> custom;
    if (CreateCustomChannelRouting(routed, requester, custom)) {
        SendPacket(custom.data(), static_cast<int>(custom.size()), to, request, 2);
        return;
    }
    if (!routed->m_routingPacket.empty())
        SendPacket(routed->m_routingPacket.data(), static_cast<int>(routed->m_routingPacket.size()), to, request, 2);
}

void CChannelListener::SendEchMode(CLtipDev* dev, bool normalSending, bool requestMode) {
    // Type 5 is the foreign host of DecodeEchDevType. It gets no mode packet, and neither does a
    // version 1 router.
    if (!dev->m_bDozavavDevice || dev->m_iDeviceType == 5 || dev->m_iSupportedVersion == 1) return;
    LtIpEchMode mode;
    FillHeader(mode);
    mode.m_dateTime = LtIpPktHeader::getDateTime();
    // Mode 1 is compatible and 2 is not. handleMode checks the router's answer against the same
    // mode, NAT address and standard flag, so a change here needs one there.
    mode.m_mode = m_pChannel->m_bCompatibleMode ? 1 : 2;
    mode.m_natAddress = dev->m_pNatDev ? dev->m_pNatDev->m_dwIpAddress : 0;
    mode.m_standardMode = static_cast<uint8_t>(m_pChannel->m_bStandardMode);
    const std::vector<uint8_t> bytes = build(mode);
    if (bytes.empty()) return;
    CSReportDebug("Sending Dozavav Mode packet to %s", dev->GetDescription().c_str());
    const sockaddr_in to = destinationOf(dev);
    sendVariants(bytes.data(), static_cast<int>(bytes.size()), &to, normalSending);
    if (requestMode) ReqEchMode(dev);
}

std::string CChannelListener::timeZoneText(const CLtipDev* dev) const {
    // The rule block: bias in minutes, then two rule dates of 16-bit words (year, month,
    // day of week, day, hour, ...).
    int32_t bias = 0;
    // Copied rather than read through a cast pointer, because the rule block is a byte array
    // without the alignment of the wider types.
    memcpy(&bias, dev->m_timeZoneRules, sizeof bias);
    uint16_t first[8], second[8];
    memcpy(first, dev->m_timeZoneRules + 4, sizeof first);
    memcpy(second, dev->m_timeZoneRules + 20, sizeof second);
    char text[160];
    snprintf(text, sizeof text, "%s:%d:%d:%d.%d.%d.%d:%d.%d.%d.%d", dev->m_strTimeZone.c_str(), -bias,
             first[1] != 0 ? 1 : 0, second[3], second[2] + 1, second[1], second[4], first[3], first[2] + 1, first[1],
             first[4]);
    std::string zone = text;
    if (zone.size() > 127) zone.resize(127);
    return zone;
}

void CChannelListener::SendUpdatePerfsDev(CLtipDev* dev, bool normalSending) {
    if (!dev->m_bDozavavDevice) return;
    // A router's own settings replace the channel's as a whole. Authentication and mode come from
    // the channel in either case.
    const CSPerfCfg& perf = dev->m_bOwnPerf ? dev->m_perf : m_pChannel->m_perf;
    LtIpEchConfig cfg;
    FillHeader(cfg);
    cfg.m_dateTime = LtIpPktHeader::getDateTime();
    cfg.m_aggregation = perf.m_bAggregation != 0;
    cfg.m_bandwidthLimit = perf.m_bBandwidthLimit != 0;
    cfg.m_escrow = perf.m_bEscrow != 0;
    cfg.m_authentication = m_pChannel->m_bAuthentication != 0;
    cfg.m_tos = perf.m_bTos != 0;
    cfg.m_aggregationTime = static_cast<uint32_t>(perf.m_iAggregationTime);
    cfg.m_bandwidth = static_cast<uint32_t>(perf.m_iBandwidth);
    cfg.m_escrowTime = static_cast<uint32_t>(perf.m_iEscrowTime);
    cfg.m_tosBits = static_cast<uint32_t>(perf.m_iTosBits);
    cfg.m_mode = m_pChannel->m_bCompatibleMode ? 1 : 2;
    if (!dev->m_strTimeZone.IsEmpty()) {
        cfg.m_timeZonePresent = true;
        cfg.m_timeZone = timeZoneText(dev);
    }
    const std::vector<uint8_t> bytes = build(cfg);
    if (bytes.empty()) return;
    CSReportDebug("Sending Dozavav Configuration packet to %s", dev->GetDescription().c_str());
    const sockaddr_in to = destinationOf(dev);
    sendVariants(bytes.data(), static_cast<int>(bytes.size()), &to, normalSending);
    // The configuration packet has no request id, so -1 is passed and the answer is awaited by its
    // type.
    StartTransaction(dev, bytes.data(), static_cast<int>(bytes.size()), &to, PKTTYPE_RESPONSE, -1, 1);
}

// Sends the settings to the enabled and registered routers in all three digest forms, since a
// router may not yet share the channel's authentication state.
void CChannelListener::SendUpdatePerfsChan() {
    for (int i = 0;; ++i) {
        // at gives null past the last router, which ends the loop. The other index loops over the
        // routers work the same way.
        CLtipDev* dev = m_pChannel->m_devices.at(i);
        if (!dev) return;
        if (!dev->m_bDisabled && dev->IsRegistered()) SendUpdatePerfsDev(dev, false);
    }
}

void CChannelListener::SendEchControl(CLtipDev* dev) {
    LtIpEchControl control;
    FillHeader(control);
    control.m_dateTime = LtIpPktHeader::getDateTime();
    control.m_timestamp = 0;
    control.m_command = LtIpEchControl::kReboot;
    CSReportDebug("Sending REBOOT to %s", dev->GetDescription().c_str());
    buildAndSend(control, dev, 2);
    // The router counts as out of service until handleRegistration hears from it again.
    dev->m_bInService = 0;
}

// ---------------------------------------------------------------- requests

void CChannelListener::ReqChanMembers(CLtipDev* dev) {
    // The pattern shared by the requests that follow: number the request from the router's
    // counter, build it, send it, then open a transaction for the answer type and that number.
    LtIpRequest req;
    InitRequest(req, PKTTYPE_REQCHNMEMBERS, nextRequestId(dev));
    FillHeader(req);
    const std::vector<uint8_t> bytes = build(req);
    const sockaddr_in to = destinationOf(dev);
    CSReportDebug("Sending Request Channel Membership packet to %s", dev->GetDescription().c_str());
    SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, 2);
    StartTransaction(dev, bytes.data(), static_cast<int>(bytes.size()), &to, PKTTYPE_CHNMEMBERS, req.m_requestId, 2);
}

// Asks a router to send its configuration. The answer arrives in handleRegistration, where it
// serves verification, the first step of a diagnosis or an ordinary update, depending on the
// router's state.
void CChannelListener::ReqDevConfigure(CLtipDev* dev) {
    LtIpRequest req;
    InitRequest(req, PKTTYPE_REQDEVCONFIG, nextRequestId(dev));
    FillHeader(req);
    const std::vector<uint8_t> bytes = build(req);
    const sockaddr_in to = destinationOf(dev);
    CS_TRACE(0, " TeskId: %d\n", static_cast<int>(dev->m_iDeviceId));
    CSReportDebug("Sending Request Device Configuration packet to %s", dev->GetDescription().c_str());
    SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, 2);
    StartTransaction(dev, bytes.data(), static_cast<int>(bytes.size()), &to, PKTTYPE_DEVCONFIGURE, req.m_requestId, 2);
}

void CChannelListener::ReqChanRouting(CLtipDev* asked, CLtipDev* wanted) {
    // A router that already owes a routing answer is not asked again until that transaction has
    // ended.
    if (asked->m_trans.m_expectedType == PKTTYPE_CHNROUTING) return;
    // Routers behind one NAT device share its address, so the vendor form, which adds the port, is
    // needed to name one of them. Version 2 and later get that form in any case.
    const bool vendorForm = asked->m_iSupportedVersion >= 2 || (asked->m_pNatDev && asked->m_pNatDev->CountEnabled() > 1);
    LtIpReqEchChnRouting vendor;
    LtIpReqChnRouting standard;
    LtIpRequest& req = vendorForm ? static_cast<LtIpRequest&>(vendor) : static_cast<LtIpRequest&>(standard);
    InitRequest(req, PKTTYPE_REQCHNROUTING, nextRequestId(asked));
    req.m_vendorCode = vendorForm ? 1 : 0;
    // Must be the address under which the asked router knows the wanted one. DoChanRoutingDiag
    // compares the answer with the same value.
    req.m_ipAddress = wanted->GetIpAddressSeenFrom(asked);
    vendor.m_port = wanted->m_wPort;
    FillHeader(req);
    const std::vector<uint8_t> bytes = build(req);
    const sockaddr_in to = destinationOf(asked);
    CSReportDebug("Sending Request Channel Routing to %s for %s", asked->GetDescription().c_str(),
                  wanted->GetDescription().c_str());
    SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, 2);
    StartTransaction(asked, bytes.data(), static_cast<int>(bytes.size()), &to, PKTTYPE_CHNROUTING, req.m_requestId, 2);
}

void CChannelListener::ReqDevStats(CLtipDev* dev, bool clear) {
    LtIpRequest req;
    InitRequest(req, PKTTYPE_REQSTATISTICS, nextRequestId(dev));
    // Replaces the reason that InitRequest has set, so it has to stay after that call.
    req.m_reason = clear ? 8 : 0;
    FillHeader(req);
    const std::vector<uint8_t> bytes = build(req);
    const sockaddr_in to = destinationOf(dev);
    CSReportDebug("%s", IdsToFormat(331));
    SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, 2);
    StartTransaction(dev, bytes.data(), static_cast<int>(bytes.size()), &to, PKTTYPE_STATISTICS, req.m_requestId, 2);
}

void CChannelListener::ReqEchConfig(CLtipDev* dev) {
    LtIpRequest req;
    InitRequest(req, PKTTYPE_REQECHCONFIG, nextRequestId(dev));
    req.m_vendorCode = 1;
    FillHeader(req);
    const std::vector<uint8_t> bytes = build(req);
    const sockaddr_in to = destinationOf(dev);
    CSReportDebug("Sending Request i.LON Configuration to %s", dev->GetDescription().c_str());
    SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, 2);
    StartTransaction(dev, bytes.data(), static_cast<int>(bytes.size()), &to, PKTTYPE_ECHCONFIG, req.m_requestId, 2);
}

void CChannelListener::ReqEchVersion(CLtipDev* dev) {
    if (dev->m_bDisabled || !dev->IsRegistered()) return;
    LtIpRequest req;
    InitRequest(req, PKTTYPE_REQECHVERSION, nextRequestId(dev));
    req.m_vendorCode = 1;
    const std::vector<uint8_t> bytes = build(req);  // no extended header: old routers must read it
    const sockaddr_in to = destinationOf(dev);
    CSReportDebug("Sending Request Device Version packet to %s", dev->GetDescription().c_str());
    SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, 2);
    StartTransaction(dev, bytes.data(), static_cast<int>(bytes.size()), &to, PKTTYPE_ECHVERSION, req.m_requestId, 2);
}

void CChannelListener::ReqEchMode(CLtipDev* dev) {
    if (dev->m_bDisabled || !dev->IsRegistered()) return;
    LtIpRequest req;
    InitRequest(req, PKTTYPE_REQECHMODE, nextRequestId(dev));
    req.m_vendorCode = 1;
    const std::vector<uint8_t> bytes = build(req);
    const sockaddr_in to = destinationOf(dev);
    CSReportDebug("Sending Request Device Mode packet to %s", dev->GetDescription().c_str());
    SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, 2);
    // Only types 1 to 3 with version 2 are waited for. The others are asked as well, but their
    // silence is not counted as a failure.
    if (dev->m_iDeviceType >= 1 && dev->m_iDeviceType <= 3 && dev->m_iSupportedVersion == 2)
        StartTransaction(dev, bytes.data(), static_cast<int>(bytes.size()), &to, PKTTYPE_ECHMODE, req.m_requestId, 2);
}

void CChannelListener::ReqTsyncDev(CLtipDev* dev) {
    LtIpTimeSynch sync;
    FillHeader(sync);
    // The same class serves request and answer; this type makes it the request.
    sync.m_packetType = PKTTYPE_TIMESYNCHREQ;
    sync.m_dateTime = LtIpPktHeader::getDateTime();
    // DoDevTsync subtracts this stamp from the time of arrival to get the round trip, so it is
    // taken just before the packet is built.
    sync.m_timestampRequest = LtIpPktHeader::getTimestamp(1);
    const std::vector<uint8_t> bytes = build(sync);
    const sockaddr_in to = destinationOf(dev);
    CSReportDebug("Sending ReqTimesync packet to %s", dev->GetDescription().c_str());
    SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, 2);
    StartTransaction(dev, bytes.data(), static_cast<int>(bytes.size()), &to, PKTTYPE_TIMESYNCH, -1, 2);
}

// Asks for what is still unknown about a router, its version and its mode. m_bConfigNeeded1 forces
// both questions and is cleared at the end because both tests read it. The first step of a
// diagnosis asks for the mode even when it is known.
void CChannelListener::ReqDevInfo(CLtipDev* dev) {
    if (dev->m_iSupportedVersion == 0 || dev->m_bConfigNeeded1) ReqEchVersion(dev);
    if (dev->m_iCompatibility == 0 || dev->m_bConfigNeeded1 || dev->m_iDiagState == 1) {
        ReqEchMode(dev);
        if (dev->m_iDiagState == 1 && dev->m_pNatDev && (dev->m_iCompatibility == 0 || dev->m_iCompatibility == 2))
            ReqDevID(dev);
    }
    dev->m_bConfigNeeded1 = 0;
}

void CChannelListener::ReqDevID(CLtipDev* dev) {
    (void)dev;
    CS_TRACE(0, " **** TBD ****\n");
}

// ---------------------------------------------------------------- decisions on received packets

bool CChannelListener::CompareDevConfig(CLtipDev* dev, const LtIpDevRegister& reg, bool& csDiffers) {
    // The result tells whether the registration deviates from what the channel wants. csDiffers
    // tells separately whether the server's address or port is part of it, because the caller then
    // gives the router time before asking more.
    csDiffers = reg.m_cfgServerAddress != dev->GetConfigServerAddress() || reg.m_cfgServerPort != m_pChannel->m_wPort;
    const NtpIpAddrsEx& ntp = dev->GetNtpInfo();
    const std::string& name = dev->m_strName.str();
    // The name "abc" has to arrive as 3 bytes from a version 1 router and as 4, with the closing
    // zero, from the others. SendDevConfigure writes it the same way.
    const size_t nameLength = name.size() + (dev->m_iSupportedVersion != 1 ? 1 : 0);
    const bool nameEqual = reg.m_name.size() == nameLength &&
                           memcmp(reg.m_name.data(), name.data(), std::min(name.size(), reg.m_name.size())) == 0;
    const bool same = !csDiffers && reg.m_chanMembersDateTime == m_pChannel->m_dwMembershipDateTime &&
                      reg.m_timeServer1 == ntp.m_list.address1 && reg.m_timeServer2 == ntp.m_list.address2 &&
                      reg.m_timeServerPort1 == ntp.m_list.port1 && reg.m_timeServerPort2 == ntp.m_list.port2 &&
                      reg.m_channelTimeout == static_cast<uint16_t>(m_pChannel->m_iChannelTimeout) && nameEqual;
    return !same;
}

// Serves one check: the flag is cleared whatever the result. False means that an error was set on
// the router and the caller should publish its status.
bool CChannelListener::CheckCSAddress(CLtipDev* dev, const LtIpDevRegister& reg) {
    dev->m_bCheckOnly = 0;
    const std::string reported = addrPort(reg.m_cfgServerAddress, reg.m_cfgServerPort);
    const std::string expected = addrPort(dev->GetConfigServerAddress(), m_pChannel->m_wPort);
    if (reported == expected) return true;
    dev->m_iLastError = CLtipDev::ERR_MAINTENANCE;
    CSReportError("%s MISMATCH Device CS IP address: %s, Channel IP address: %s", dev->GetDescription().c_str(),
                  reported.c_str(), expected.c_str());
    return false;
}

void CChannelListener::DecodeEchDevType(CLtipDev* dev, const LtIpEchVersion& version) {
    dev->m_iSupportedVersion = version.m_versionSupported;
    if (dev->m_iSupportedVersion == 1) {
        dev->m_iCompatibility = 1;
        // A version 1 router is accepted only in a channel with compatible mode and not behind a
        // NAT device. Anywhere else it is disabled and told that it has no members.
        if (!m_pChannel->m_bCompatibleMode || dev->m_pNatDev) {
            const std::string who = dev->m_strName.IsEmpty() ? addrPort(dev->m_dwIpAddress, dev->m_wPort) : dev->m_strName.str();
            CSReportError("Detected an incompatible device %s (type: %s) in channel %s", who.c_str(),
                          version.m_productName.c_str(), m_pChannel->m_strName.c_str());
            CSReportError("Device (%s) is automatically put into disabled mode!", who.c_str());
            dev->m_bDisabled = 1;
            dev->Reset();
            SendEmptyChanMembers(dev);
            // In one second channelDeadlines drops the member list, builds a new one and notifies
            // the routers.
            m_pChannel->m_dwTick1 = tickCount() + 1000;
        }
    }
    // The version is known now, so the configuration request that DoNotifyOne put off can go out.
    // The flag is cleared first, so it is sent once.
    if (!dev->m_bDisabled && dev->m_bRoutingRequest) {
        dev->m_bRoutingRequest = 0;
        ReqDevConfigure(dev);
    }
    const std::string& product = version.m_productName;
    dev->m_strProduct = product.c_str();
    if (product.find("i.LON") != std::string::npos) {
        // A text with "i.LON 1000" also contains "i.LON", so the longer name has to be tested to
        // tell type 2 from type 1.
        dev->m_iDeviceType = product.find("i.LON 1000") != std::string::npos ? 2 : 1;
    } else if (product.find("VNI") != std::string::npos) {
        dev->m_iDeviceType = 3;
        dev->m_strProduct = "LNS";
    } else if (product.find("LonTalkStack") != std::string::npos) {
        dev->m_iDeviceType = 4;
    } else {
        CS_TRACE(0, "Foreign Host: %s", product.c_str());
        dev->m_iDeviceType = 5;
    }
    dev->m_iVersionMajor = version.m_major;
    dev->m_iVersionMinor = version.m_minor;
    dev->m_iVersionBuild = version.m_build;
    DoUIDevUpdate(dev);
}

// Compares the address and port a router reports for itself with the configured ones. A difference
// is logged and marks the router with an error; the configured values are not changed, but the
// channel's one-second deadline is set.
void CChannelListener::DoEchDevId(CLtipDev* dev, const LtIpEchDeviceId& id) {
    if (id.m_ipAddress == dev->m_dwIpAddress && id.m_port == dev->m_wPort) return;
    CSReportError("%s MISMATCH Device IP address: %s, configured IP address: %s.", dev->GetDescription().c_str(),
                  addrPort(id.m_ipAddress, id.m_port).c_str(), addrPort(dev->m_dwIpAddress, dev->m_wPort).c_str());
    dev->m_iLastError = CLtipDev::ERR_OUT_OF_SERVICE;
    m_pChannel->m_dwTick1 = tickCount() + 1000;
}

// Half the round trip is taken as the way in one direction. A request stamped 1000, answered with
// 1540 and received at 1080 has a round trip of 80, a difference of 540 and an offset of 500 ms,
// which is within the limit of 1000.
void CChannelListener::DoDevTsync(CLtipDev* dev, const LtIpTimeSynch& sync) {
    const int32_t roundTrip = static_cast<int32_t>(LtIpPktHeader::getTimestamp(1) - sync.m_timestampRequest);
    const int32_t difference = static_cast<int32_t>(sync.m_timestampResponse - sync.m_timestampRequest);
    // Both come from the router's time stamps: their difference may not fit 32 bits.
    const int64_t offset = static_cast<int64_t>(difference) - roundTrip / 2;
    const int shownOffset = static_cast<int>(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX));
    CS_TRACE(0, "Time offset: %d, Difference: %d, Network offset: %d", shownOffset, static_cast<int>(difference),
             static_cast<int>(roundTrip / 2));
    CSReportDebug("Received TimeSynchResponse packet from %s\r\n  Time offset: %d ms (Timestamp difference: %d ms, "
                  "Round-trip time: %d ms)",
                  dev->GetDescription().c_str(), shownOffset, static_cast<int>(difference),
                  static_cast<int>(roundTrip));
    const bool devUsable = dev->GetNtpInfo().m_list.status == 0;
    // Without a usable time-server entry the offset is not judged, and an earlier time error of
    // the router is lifted.
    if (devUsable && std::abs(offset) > 1000) {
        dev->m_iLastError = CLtipDev::ERR_TIMEOUT;
        DoUIDevUpdate(dev);
        CSReportError("The device %s is out of time sync.", dev->GetDescription().c_str());
    } else {
        if (dev->m_iLastError == CLtipDev::ERR_TIMEOUT) dev->m_iLastError = 0;
        DoUIDevUpdate(dev);
    }
    if (difference > m_pChannel->m_iMaxTimeOffset) m_pChannel->m_iMaxTimeOffset = difference;
    if (difference < m_pChannel->m_iMinTimeOffset) m_pChannel->m_iMinTimeOffset = difference;
    const bool chanUsable = m_pChannel->GetNtpInfo().m_list.status == 0;
    // Here the routers are measured against each other. Differences of -300 and 900 may both pass
    // the single check, but their spread of 1200 ms puts the channel out of sync. The sum is done
    // in 64 bits because the two extremes can lie further apart than 32 bits hold.
    const int64_t spread = static_cast<int64_t>(m_pChannel->m_iMaxTimeOffset) - m_pChannel->m_iMinTimeOffset;
    if (chanUsable && spread > 1000) {
        if (m_pChannel->m_iLastError != 501) {
            m_pChannel->m_iLastError = 501;
            CSReportError("The channel %s is out of time sync.", m_pChannel->m_strName.c_str());
        }
    } else if (m_pChannel->m_iLastError == 501) {
        m_pChannel->m_iLastError = 0;
    }
    // A negative index means that one router was asked by itself. Otherwise a sweep is running,
    // and the next enabled and registered router is asked only now that this answer has come.
    if (m_iTimeSyncIndex < 0) return;
    for (int i = m_iTimeSyncIndex + 1;; ++i) {
        CLtipDev* next = m_pChannel->m_devices.at(i);
        if (!next) {
            m_iTimeSyncIndex = m_pChannel->m_devices.size();
            return;
        }
        if (!next->m_bDisabled && next->IsRegistered()) {
            m_iTimeSyncIndex = i;
            ReqTsyncDev(next);
            return;
        }
    }
}

// Identifies a router behind a NAT device whose packet came from a translated port. The router's
// own port is taken from the extended header or, without one, from a registration or device ID
// packet, and replaces sourcePort. True can still leave dev null: the port is then known but no
// router was found for it, and ParseRxd goes on with an unknown sender.
bool CChannelListener::ResolveNatSender(const LtIpPktHeader& header, const uint8_t* packet, int length,
                                        uint16_t& sourcePort, CLtipDev*& dev, uint32_t sourceAddress) {
    dev = nullptr;
    uint16_t ownPort = 0;
    const uint8_t type = header.m_packetType;
    if (header.m_bExtHdr) {
        ownPort = header.m_extPort;
    } else if (type == PKTTYPE_DEVREGISTER || type == PKTTYPE_DEVCONFIGURE) {
        LtIpDevRegister reg;
        if (reg.parse(packet, length)) ownPort = reg.m_ipUnicastPort;
    } else if (type == PKTTYPE_ECHDEVID && header.m_vendorCode == 1) {
        LtIpEchDeviceId id;
        if (id.parse(packet, length)) ownPort = id.m_port;
    } else if (type == PKTTYPE_REQECHDEVID && header.m_vendorCode == 1) {
        LtIpReqEchDeviceId id;
        if (id.parse(packet, length)) ownPort = id.m_port;
    }
    if (ownPort != 0) {
        if (ownPort != sourcePort) {
            dev = m_pChannel->FindDevByIPAddrAndPortViaNat(sourceAddress, ownPort, m_pChannel->GetConfigServerNatDev());
            if (dev) {
                // The translated port is remembered for 300 seconds. Packets that do not carry the
                // router's own port can be assigned through it by FindDevBySeenPort.
                dev->m_wSeenPort = sourcePort;
                dev->m_seenPortExpiry = CTime::GetCurrentTime().GetTime() + 300;
            }
        }
        sourcePort = ownPort;
        return true;
    }
    dev = m_pChannel->FindDevBySeenPort(sourceAddress, sourcePort);
    if (dev) {
        sourcePort = dev->m_wPort;
        return true;
    }
    // Ask the unknown sender who it is, at most twice in the same second.
    const int64_t now = CTime::GetCurrentTime().GetTime();
    // The first request in a new second sets the count to 1, a second one raises it to 2, and a
    // third is held back. The false result makes ParseRxd drop the packet; the registration data
    // asked for here will contain the router's own port.
    if (now > m_burstSecond || m_burstCount < 2) {
        LtIpRequest req;
        InitRequest(req, PKTTYPE_REQDEVCONFIG, nextOwnRequestId());
        FillHeader(req);
        const std::vector<uint8_t> bytes = build(req);
        const sockaddr_in to = socketAddress(sourceAddress, sourcePort);
        SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, 2);
        if (now > m_burstSecond) {
            m_burstSecond = now;
            m_burstCount = 1;
        } else {
            ++m_burstCount;
        }
    }
    return false;
}

// ---------------------------------------------------------------- diagnosis

bool CChannelListener::ReqNextChanRtng(CLtipDev* dev) {
    // Walks the routers from the last to the first, with m_nDiagIndex as the position kept between
    // answers. With three routers DoChmDiag sets it to 3, and the calls then ask about 2, 1 and 0,
    // passing over those that are disabled or unregistered. False means that there is no one left
    // to ask about.
    while (dev->m_nDiagIndex > 0) {
        --dev->m_nDiagIndex;
        CLtipDev* candidate = m_pChannel->m_devices.at(dev->m_nDiagIndex);
        if (!candidate) {
            dev->m_nDiagIndex = 0;
            CS_TRACE(0, "Invalid m_nDiagIndex (no such device)\r\n");
            return false;
        }
        if (!candidate->m_bDisabled && candidate->IsRegistered()) {
            CS_TRACE(0, "Call 'ReqChanRouting'\n");
            ReqChanRouting(dev, candidate);
            return true;
        }
    }
    return false;
}

// First step of a diagnosis. It compares the reported configuration with the wanted one and logs
// each deviation separately instead of stopping at the first; nothing is corrected. Then it asks
// for the member list and moves to state 2, so that the answer goes to DoChmDiag.
void CChannelListener::DoDevCfgDiag(CLtipDev* dev, const LtIpDevRegister& reg) {
    const std::string who = dev->GetDescription();
    bool correct = true;
    if (reg.m_chanMembersDateTime != m_pChannel->m_dwMembershipDateTime) {
        correct = false;
        CSReportError("%s MISMATCH Device Config Channel Membership date/time: %s, Device: %s", who.c_str(),
                      LtIpDateTimeStr(m_pChannel->m_dwMembershipDateTime).getString(),
                      LtIpDateTimeStr(reg.m_chanMembersDateTime).getString());
    }
    const std::string reported = addrPort(reg.m_cfgServerAddress, reg.m_cfgServerPort);
    const std::string expected = addrPort(dev->GetConfigServerAddress(), m_pChannel->m_wPort);
    if (reported != expected) {
        correct = false;
        CSReportError("%s MISMATCH Device CS IP address: %s, Channel IP address: %s", who.c_str(), reported.c_str(),
                      expected.c_str());
    }
    const NtpIpAddrsEx& ntp = dev->GetNtpInfo();
    if (reg.m_timeServer1 != ntp.m_list.address1 || reg.m_timeServerPort1 != ntp.m_list.port1) {
        correct = false;
        CSReportError("%s MISMATCH Device NTP address #1: %s, configured NTP address: %s", who.c_str(),
                      addrPort(reg.m_timeServer1, reg.m_timeServerPort1).c_str(),
                      addrPort(ntp.m_list.address1, ntp.m_list.port1).c_str());
    }
    if (reg.m_timeServer2 != ntp.m_list.address2 || reg.m_timeServerPort2 != ntp.m_list.port2) {
        correct = false;
        CSReportError("%s MISMATCH Device NTP address #2: %s, configured NTP address: %s", who.c_str(),
                      addrPort(reg.m_timeServer2, reg.m_timeServerPort2).c_str(),
                      addrPort(ntp.m_list.address2, ntp.m_list.port2).c_str());
    }
    if (correct) CSReportDebug("Received correct Device Configuration packet from %s", who.c_str());
    ReqChanMembers(dev);
    dev->m_iDiagState = 2;
}

void CChannelListener::DoChmDiag(CLtipDev* dev, const uint8_t* packet, int length) {
    CS_TRACE(0, "Enter");
    const std::string who = dev->GetDescription();
    LtIpChanMembers received;
    received.parse(packet, length);
    if (m_pChannel->m_membersPacket.empty()) {
        CSReportError("%s There is no Channel Membership packet for channel %s", who.c_str(), m_pChannel->m_strName.c_str());
    } else if (received.m_dateTime != m_pChannel->m_dwMembershipDateTime) {
        CSReportError("%s MISMATCH Local Channel Membership date/time: %s, Device: %s", who.c_str(),
                      LtIpDateTimeStr(m_pChannel->m_dwMembershipDateTime).getString(),
                      LtIpDateTimeStr(received.m_dateTime).getString());
        // A newer date on the router's side is taken over for the channel; an older one is only
        // reported.
        if (received.m_dateTime > m_pChannel->m_dwMembershipDateTime) {
            m_pChannel->m_dwMembershipDateTime = received.m_dateTime;
            CSReportError("Config Server's Channel Membership date/time has been updated to %s",
                          LtIpDateTimeStr(received.m_dateTime).getString());
        }
    } else {
        // The comparison needs the list this very router would be sent. Behind a shared NAT device
        // that list has local addresses, and the plain one would look wrong.
        std::vector<uint8_t> custom;
        const std::vector<uint8_t>& local =
            CreateCustomChannelMembership(dev, custom) ? custom : m_pChannel->m_membersPacket;
        LtIpChanMembers expected;
        if (!expected.parse(local.data(), static_cast<int>(local.size()))) {
            CSReportError("Bad parse on local Channel Membership packet from %s", who.c_str());
        } else {
            // The size test also guards the index into the expected list. Entries are compared by
            // position, so the order matters.
            bool same = expected.m_members.size() >= received.m_members.size();
            for (size_t i = 0; same && i < received.m_members.size(); ++i)
                same = expected.m_members[i].ipAddress == received.m_members[i].ipAddress &&
                       expected.m_members[i].port == received.m_members[i].port &&
                       expected.m_members[i].dateTime == received.m_members[i].dateTime;
            if (same)
                CSReportDebug("Received correct Channel Membership packet from %s", who.c_str());
            else
                CSReportError("%s MISMATCH Channel Membership contents.", who.c_str());
        }
    }
    // One past the last index, because ReqNextChanRtng counts down before it looks. In state 3
    // routing packets and responses go to the diagnosis.
    dev->m_nDiagIndex = m_pChannel->m_devices.size();
    dev->m_iDiagState = 3;
    ReqNextChanRtng(dev);
}

void CChannelListener::DoChanRoutingDiag(CLtipDev* dev, const uint8_t* packet, int length) {
    CLtipDev* candidate = m_pChannel->m_devices.at(dev->m_nDiagIndex);
    if (!candidate) {
        CS_TRACE(0, "Invalid m_nDiagIndex (no such device)\r\n");
    } else {
        LtIpChanRouting received;
        received.parse(packet, length);
        // A packet about another router is ignored and the index stays, so the diagnosis keeps
        // waiting for the one it asked about.
        if (received.m_unicastAddress != candidate->GetIpAddressSeenFrom(dev)) {
            CSReportError("Received Channel Routing packet for unwanted device %s", candidate->GetDescription().c_str());
            return;
        }
        if (candidate->m_routingPacket.empty()) {
            CSReportError("There is no local Channel Routing packet for %s", candidate->GetDescription().c_str());
        } else {
            std::vector<uint8_t> custom;
            const std::vector<uint8_t>& local =
                CreateCustomChannelRouting(candidate, dev, custom) ? custom : candidate->m_routingPacket;
            LtIpPktHeader localHeader;
            localHeader.parseHeader(local.data(), static_cast<int>(local.size()));
            const size_t localBody = static_cast<size_t>(localHeader.m_headerLength);
            const size_t receivedBody = static_cast<size_t>(received.m_headerLength);
            // Compares what follows each packet's own header. The two size tests come first so
            // that the unsigned subtractions cannot drop below zero.
            const bool same = local.size() >= localBody && static_cast<size_t>(length) >= receivedBody &&
                              local.size() - localBody == static_cast<size_t>(length) - receivedBody &&
                              memcmp(local.data() + localBody, packet + receivedBody, local.size() - localBody) == 0;
            if (same) {
                CSReportDebug("Received correct Channel Routing packet from %s for %s", dev->GetDescription().c_str(),
                              candidate->GetDescription().c_str());
            } else {
                CSReportError("%s MISMATCH local Channel Routing packet for device %s", dev->GetDescription().c_str(),
                              candidate->GetDescription().c_str());
                if (logEnabled()) {
                    CSReportError("The correct packet is:");
                    dump(local.data(), static_cast<int>(local.size()));
                }
            }
        }
    }
    // This router is dealt with, whether it matched or not, so the next one is asked about. When
    // none is left, state 0 returns the router to normal handling.
    if (!ReqNextChanRtng(dev)) {
        CSReportError("# # # Completed Diagnostics for device %s # # #", dev->GetDescription().c_str());
        dev->m_iDiagState = 0;
    }
}

// ---------------------------------------------------------------- receiving

void CChannelListener::ParseRxd(uint8_t* packet, const sockaddr_in* sender, uint8_t* reply, int length) {
    // Takes one datagram through length, digest and vendor checks, then finds the sender, joins
    // segments and finally dispatches by type. packet must have room for kBufferSize bytes,
    // because a joined payload is copied back into it. reply is working space for answers.
    if (!m_pChannel || !packet || !sender) return;
    CLtipChannel* ch = m_pChannel;
    const uint32_t srcAddress = ntohl(sender->sin_addr.s_addr);
    uint16_t srcPort = ntohs(sender->sin_port);
    const std::string from = addrPort(srcAddress, srcPort);

    if (length < kRuntSize) {
        CSReportError("Runt packet (%d bytes) received from %s", length, from.c_str());
        return;
    }
    LtIpPktHeader header;
    if (!header.parseHeader(packet, length)) {
        CSReportError("Unknown packet type received from %s", from.c_str());
        return;
    }
    if (ch->m_bAuthentication) {
        if (length < header.m_packetSize + LtMD5::kDigestSize) {
            CSReportError("Runt or Missing authentication code on packet from %s", from.c_str());
            return;
        }
        // The digest is the last part of the datagram and covers everything before it.
        const uint8_t* digest = packet + length - LtMD5::kDigestSize;
        const int covered = length - LtMD5::kDigestSize;
        const bool first = firstVariantStandard();
        bool usedStandard = first;
        // The channel's own digest form is tried first. The other form is accepted, too, with a
        // message in the log; if neither fits, the packet is dropped.
        if (!LtMD5::checkDigest(ch->m_authKey, 16, packet, covered, digest, first)) {
            if (!LtMD5::checkDigest(ch->m_authKey, 16, packet, covered, digest, !first)) {
                // Only the received digest is shown; the key and the expected digest never are.
                char hex[2 * LtMD5::kDigestSize + 1];
                for (int i = 0; i < LtMD5::kDigestSize; ++i) snprintf(hex + 2 * i, 3, "%02X", digest[i]);
                CSReportError("Failed authentication on packet from %s%s%s", from.c_str(), IdsToFormat(356), hex);
                return;
            }
            CSReportError("Wrong authentication algorithm used by %s", from.c_str());
            usedStandard = !first;
        }
        // The flag belongs to the standard form only. Its absence is logged but does not stop the
        // packet.
        if (usedStandard && !(packet[5] & LtIpPktHeader::kSecureFlag))
            CSReportError("Missing secure bit in header for authenticated packet %s", from.c_str());
    }
    if (header.m_vendorCode != 0 && header.m_vendorCode != 1) {
        CSReportError("Non-Dozavav vendor-specific packet received from %s", from.c_str());
        return;
    }

    // Who sent it.
    int size = header.m_packetSize;
    uint8_t type = header.m_packetType;
    CLtipDev* dev = nullptr;
    bool hasNid = false;
    uint8_t nid[6] = {};
    // A registration names its sender by neuron ID, which still identifies a router after its
    // address has changed. That is why this search comes before the one by address.
    if (type == PKTTYPE_DEVREGISTER || type == PKTTYPE_DEVCONFIGURE) {
        LtIpDevRegister reg;
        if (reg.parse(packet, size) && carriesNid(reg)) {
            memcpy(nid, reg.m_neuronIds.data(), 6);
            hasNid = memcmp(nid, kEmptyNid, 6) != 0;
            dev = ch->FindDevByUniqueId(nid);
        }
    }
    if (!dev) {
        // In extended NAT mode several routers can share a source address, so the port has to
        // match as well. A direct match makes a remembered translated port obsolete, and it is
        // cleared. Otherwise the port takes no part in the search.
        if (ch->IsExtendedNatMode()) {
            dev = ch->FindDevByIPAddrAndPortViaNat(srcAddress, srcPort, ch->GetConfigServerNatDev());
            if (dev) {
                dev->m_wSeenPort = 0;
                dev->m_seenPortExpiry = 0;
            } else if (!ResolveNatSender(header, packet, size, srcPort, dev, srcAddress)) {
                return;
            }
        } else {
            dev = ch->FindDevByIPAddr(srcAddress, true, true);
        }
    }
    // Decided before the orphan channel is searched. A router found or created there still counts
    // as unknown, which keeps it out of the address update and the transaction matching further
    // down.
    bool known = dev != nullptr;
    if (!dev) {
        // An unknown sender gets further only with a packet that carries a neuron ID.
        if (!hasNid) return;
        CSReportDebug("Packet received from unknown address/port %s", from.c_str());
        CLtipChannel* orphans = m_pOrphanChannel;
        if (!orphans) return;
        // The listener already holds its own channel's lock here, so the order is own channel
        // first, orphan channel second. Code that needs both must keep to it.
        orphans->Lock();
        CLtipDev* orphan = orphans->FindDevByUniqueId(nid);
        // The ID is tried first. An entry made earlier for the same address and port is used again
        // and gets the new ID below.
        if (!orphan) orphan = orphans->FindDevByIPAddrAndPort(srcAddress, srcPort);
        LtIpDevRegister reg;
        const bool parsed = reg.parse(packet, size) != 0;
        if (!orphan && parsed) {
            orphan = new CLtipDev(orphans);
            orphan->m_dwIpAddress = srcAddress;
            orphan->m_wPort = srcPort;
            orphan->m_tRegistration = CTime::GetCurrentTime();
            // The entry is disabled from the start, so handleRegistration only reports what it
            // carries and does not configure it.
            orphan->m_bDisabled = 1;
            std::string name = registeredName(reg);
            if (name.empty()) {
                CString unknown;
                unknown.LoadStringA(254);
                name = unknown.str();
            }
            orphan->m_strName = name.c_str();
            orphans->m_devices.append(orphan);
            orphans->m_notify.append(orphan);
            CS_TRACE(0, "New router: %s", orphan->m_strName.c_str());
            CSReportInfo("Device %s moved to the disabled router list by channel %s", orphan->m_strName.c_str(),
                         ch->m_strName.c_str());
        }
        if (parsed && orphan && carriesNid(reg)) {
            memcpy(orphan->m_neuronId, nid, 6);
            UpdateMsg msg;
            msg.kind = UpdateMsg::eNewRouter;
            msg.channelId = ch->m_iChannelId;
            msg.name = registeredName(reg);
            // A registered address that differs from the datagram's source points to a NAT device
            // in between. The record then names the router's own address and gives the source as
            // the NAT address.
            if (reg.m_ipUnicastAddress != 0 && reg.m_ipUnicastAddress != srcAddress) {
                msg.ipAddress = reg.m_ipUnicastAddress;
                msg.natAddress = srcAddress;
            } else {
                msg.ipAddress = srcAddress;
            }
            msg.port = srcPort;
            memcpy(msg.uniqueId, nid, 6);
            msg.cfgServerAddress = reg.m_cfgServerAddress;
            msg.cfgServerPort = reg.m_cfgServerPort;
            CS_TRACE(0, "Source IP: 0x%08x, IP from router: 0x%08x", srcAddress, reg.m_ipUnicastAddress);
            CS_TRACE(0, "My IP address: %08x, Remote config server address: 0x%08x", ch->m_dwIpAddress,
                     reg.m_cfgServerAddress);
            trace(1, "New Router 0x%08x:%d '%s'", msg.ipAddress, static_cast<int>(msg.port), msg.name.c_str());
            post(msg);
        }
        orphans->Unlock();
        if (!orphan) return;
        dev = orphan;
    }

    if (type == PKTTYPE_SEGMENT) {
        // The segment is parsed from a copy, because packet itself is overwritten with the joined
        // payload below.
        std::vector<uint8_t> copy(static_cast<size_t>(size) + 32);
        memcpy(copy.data(), packet, static_cast<size_t>(size));
        LtIpSegment segment;
        if (!segment.parse(copy.data(), size)) {
            CSReportError("Failed segmentation packet received from %s, req. ID %d, segment %d", from.c_str(),
                          static_cast<int>(segment.m_requestId), static_cast<int>(segment.m_segmentId));
            return;
        }
        uint8_t* whole = nullptr;
        int wholeLength = 0;
        // Until the segmentor hands over a whole packet there is nothing to dispatch. The buffer
        // then belongs to this method, which frees it on both ways out.
        if (!m_rxSegmentor.receivedPacket(segment, srcAddress, srcPort, whole, wholeLength)) return;
        if (wholeLength > kBufferSize) {
            CSReportError("Segmented payload size %d larger than max %d, packet ignored", wholeLength, kBufferSize);
            delete[] whole;
            return;
        }
        memcpy(packet, whole, static_cast<size_t>(wholeLength));
        delete[] whole;
        length = wholeLength;
        // The joined payload is a packet with a header of its own, so length, size and type are
        // all taken again before the dispatch.
        if (!header.parseHeader(packet, length)) {
            CSReportError("Segmented payload failed to parse from %s", from.c_str());
            return;
        }
        size = header.m_packetSize;
        type = header.m_packetType;
    }

    if (known) {
        // ResolveNatSender may have put the router's own port into srcPort, so a translated port
        // does not show up here as a change.
        if (dev->m_pNatDev ? dev->m_wPort != srcPort
                           : (dev->m_dwIpAddress != srcAddress || dev->m_wPort != srcPort)) {
            // Behind a NAT device only the router's own port is known; its address stays.
            if (!dev->m_pNatDev) dev->m_dwIpAddress = srcAddress;
            dev->m_wPort = srcPort;
            UpdateMsg msg;
            msg.kind = UpdateMsg::eUpdateRouterIP;
            msg.channelId = ch->m_iChannelId;
            msg.deviceId = dev->m_iDeviceId;
            msg.ipAddress = dev->m_dwIpAddress;
            msg.port = dev->m_wPort;
            post(msg);
        }
        dev->m_tLastContact = CTime::GetCurrentTime();
        if (dev->m_bDisabled) CSReportInfo("Packet received from disabled device %s", from.c_str());
        MatchTransaction(dev, type, -1);
        // Any packet shows that the router is alive, whatever it contains, so this error is lifted
        // before the packet is looked at.
        if (dev->m_iLastError == CLtipDev::ERR_NOT_RESPONDING) {
            dev->m_iLastError = 0;
            DoUIDevUpdate(dev);
        }
    }

    switch (type) {
    case PKTTYPE_DATA:
        CSReportError("Received a LonTalk Data packet from %s (!)", from.c_str());
        dump(packet, size);
        break;
    case PKTTYPE_DEVREGISTER:
    case PKTTYPE_DEVCONFIGURE:
        handleRegistration(dev, known, packet, size, from.c_str());
        break;
    case PKTTYPE_CHNMEMBERS: handleMembership(dev, packet, size, from.c_str()); break;
    case PKTTYPE_SENDLIST:
        CSReportDebug("Received Send List packet from %s", from.c_str());
        dump(packet, size);
        break;
    case PKTTYPE_RESPONSE: handleResponse(dev, packet, size, from.c_str()); break;
    case PKTTYPE_CHNROUTING: handleRouting(dev, packet, size, sender, reply, from.c_str()); break;
    case PKTTYPE_REQDEVCONFIG:
        CSReportError("Received Request Device Configuration packet from %s (?)", from.c_str());
        dump(packet, size);
        break;
    case PKTTYPE_REQCHNMEMBERS: handleMembersRequest(dev, packet, size, sender, from.c_str()); break;
    case PKTTYPE_REQSENDLIST:
        CSReportDebug("Received Request Send List packet from %s", from.c_str());
        dump(packet, size);
        break;
    case PKTTYPE_REQCHNROUTING: handleRoutingRequest(dev, header, packet, size, sender, reply, from.c_str()); break;
    case PKTTYPE_STATISTICS: {
        CSReportDebug("Received Device Statistics packet from %s", from.c_str());
        LtIpPktStats stats;
        if (!stats.parse(packet, size)) {
            CSReportError("Failed to parse Device Statistics packet from %s", from.c_str());
            break;
        }
        dev->m_statistics.assign(reinterpret_cast<const uint8_t*>(stats.m_stats),
                                 reinterpret_cast<const uint8_t*>(stats.m_stats) + LtIpPktStats::kStatBytes);
        dev->m_bStatisticsForm = stats.m_form == 1 ? 1 : 0;
        dump(packet, size);
        break;
    }
    case PKTTYPE_TIMESYNCH: {
        if (dev->m_bDisabled) break;
        LtIpTimeSynch sync;
        if (!sync.parse(packet, size)) {
            CSReportError("Failed to parse Time Synch. packet from %s", from.c_str());
            break;
        }
        dump(packet, size);
        DoDevTsync(dev, sync);
        break;
    }
    case PKTTYPE_ECHCONFIG: {
        CSReportDebug("Received i.LON Configuration packet from %s", from.c_str());
        LtIpEchConfig cfg;
        if (!cfg.parse(packet, size)) {
            CSReportError("Failed to parse i.LON Configuration packet from %s", from.c_str());
            break;
        }
        dump(packet, size);
        // The reported settings are kept apart from m_perf, so the configured ones are not
        // overwritten by what a router currently uses.
        CSPerfCfg& p = dev->m_reportedPerf;
        p.m_bAggregation = cfg.m_aggregation;
        p.m_iAggregationTime = static_cast<int32_t>(cfg.m_aggregationTime);
        p.m_bBandwidthLimit = cfg.m_bandwidthLimit;
        p.m_iBandwidth = static_cast<int32_t>(cfg.m_bandwidth);
        p.m_bEscrow = cfg.m_escrow;
        p.m_bTos = cfg.m_tos;
        p.m_iTosBits = static_cast<int32_t>(cfg.m_tosBits);
        p.m_iEscrowTime = static_cast<int32_t>(cfg.m_escrowTime);
        break;
    }
    case PKTTYPE_ECHVERSION: {
        CSReportDebug("Received Dozavav Version packet from %s", from.c_str());
        LtIpEchVersion version;
        if (!version.parse(packet, size)) break;
        dump(packet, size);
        DecodeEchDevType(dev, version);
        break;
    }
    case PKTTYPE_REQECHVERSION: {
        CSReportDebug("Received Request Dozavav Version packet from %s", from.c_str());
        LtIpEchVersion version;
        FillHeader(version);
        version.m_dateTime = LtIpPktHeader::getDateTime();
        version.m_versionSupported = 2;
        const int n = version.build(reply, kBufferSize);
        if (n > 0) SendPacket(reply, n, sender, nullptr, 2);
        break;
    }
    case PKTTYPE_ECHMODE: handleMode(dev, packet, size, from.c_str(), srcPort); break;
    case PKTTYPE_ECHDEVID: {
        CSReportDebug("Received Dozavav Device ID packet from %s", from.c_str());
        LtIpEchDeviceId id;
        if (!id.parse(packet, size)) break;
        dump(packet, size);
        DoEchDevId(dev, id);
        break;
    }
    case PKTTYPE_REQECHDEVID: {
        CSReportDebug("Received Request Dozavav Device ID packet from %s", from.c_str());
        LtIpEchDeviceId id;
        FillHeader(id);
        id.m_dateTime = LtIpPktHeader::getDateTime();
        id.m_ipAddress = ch->m_dwIpAddress;
        id.m_natAddress = ch->GetConfigServerNatAddress();
        id.m_port = ch->m_wPort;
        const int n = id.build(reply, kBufferSize);
        if (n > 0) SendPacket(reply, n, sender, nullptr, 2);
        break;
    }
    default:
        CSReportError("Received invalid or unknown packet from %s", from.c_str());
        dump(packet, size);
        break;
    }
}

// Handles registrations and configuration packets, which share one format. For unknown or disabled
// routers it only reports name, ID and server. A diagnosis or a server check returns early.
// Otherwise it compares the packet with the wanted configuration, stores and answers it if needed,
// and then asks for what is still unknown.
void CChannelListener::handleRegistration(CLtipDev* dev, bool known, const uint8_t* packet, int length,
                                          const char* sender) {
    CLtipChannel* ch = m_pChannel;
    const uint8_t type = packet[3];
    CS_TRACE(0, "Received %s (%d) from %s\n", type == PKTTYPE_DEVREGISTER ? "PKTTYPE_DEVREGISTER" : "PKTTYPE_DEVCONFIGURE",
             static_cast<int>(type), dev->m_strName.c_str());
    LtIpDevRegister reg;
    const bool parsed = reg.parse(packet, length) != 0;

    if (dev->m_bDisabled || !known) {
        if (!parsed) return;
        if (type == PKTTYPE_DEVREGISTER) ++ch->m_iRegistrations;
        const std::string name = registeredName(reg);
        if (!name.empty()) {
            CS_TRACE(0, "New device name: %s, Configuration server: %08x (Device: %s)", name.c_str(), reg.m_cfgServerAddress,
                     dev->m_strName.c_str());
            // The name is reported but not stored, so the record comes again with each
            // registration until the router's name has been changed elsewhere.
            if (name != dev->m_strName.str()) {
                UpdateMsg msg;
                msg.kind = UpdateMsg::eUpdateRouterName;
                msg.channelId = ch->m_iChannelId;
                msg.deviceId = dev->m_iDeviceId;
                msg.name = name;
                post(msg);
            }
        }
        if (carriesNid(reg) && memcmp(reg.m_neuronIds.data(), dev->m_neuronId, 6) != 0) {
            memcpy(dev->m_neuronId, reg.m_neuronIds.data(), 6);
            UpdateMsg msg;
            msg.kind = UpdateMsg::eUpdateRouterNid;
            msg.channelId = ch->m_iChannelId;
            msg.deviceId = dev->m_iDeviceId;
            memcpy(msg.uniqueId, dev->m_neuronId, 6);
            post(msg);
        }
        // For these routers the server entry is reported only when it already names this channel's
        // address.
        if (reg.m_cfgServerAddress == ch->m_dwIpAddress) {
            UpdateMsg msg;
            msg.kind = UpdateMsg::eUpdateRouterCS;
            msg.channelId = ch->m_iChannelId;
            msg.deviceId = dev->m_iDeviceId;
            msg.cfgServerAddress = reg.m_cfgServerAddress;
            msg.cfgServerPort = reg.m_cfgServerPort;
            post(msg);
        }
        return;
    }

    if (!parsed) {
        CSReportError("Failed to parse Device Configure packet from %s", sender);
        return;
    }
    if (type == PKTTYPE_DEVREGISTER) ++ch->m_iRegistrations;
    dump(packet, length);
    const std::string desc = dev->GetDescription();
    CS_TRACE(0, "Device: %s", desc.c_str());
    // The packet is the answer the diagnosis is waiting for. It is only compared, so the usual
    // storing and answering are skipped.
    if (dev->m_iDiagState == 1) {
        DoDevCfgDiag(dev, reg);
        dev->m_bInService = 1;
        return;
    }
    const int32_t status = dev->GetStatus();
    CS_TRACE(0, "Device: %s, Status: %08x (STATUS_OUT: %08x)", desc.c_str(), static_cast<unsigned>(status), 8u);
    // A pure check compares the server entry and leaves everything else alone. A router that is
    // shown as out gets the full treatment even then.
    if (dev->m_bCheckOnly && !(status & CLtipDev::STATUS_OUT)) {
        if (!CheckCSAddress(dev, reg)) DoUIDevUpdate(dev);
        return;
    }

    // changed compares with what was last stored for this router, foreign with the server's own
    // address and port. A router can be foreign without having changed.
    const bool changed = reg.m_cfgServerAddress != dev->m_dwCfgServerAddress || reg.m_cfgServerPort != dev->m_wCfgServerPort;
    const bool foreign = reg.m_cfgServerAddress != ch->m_dwIpAddress || reg.m_cfgServerPort != m_wPort;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("CS address from router: %08x (Device: %s)\n", reg.m_cfgServerAddress, desc.c_str());
    CS_TRACE(0, "Neuron bytes: %d, Name length: %d, Name: %s(Device: %s)\n", static_cast<int>(reg.m_neuronIds.size()),
             static_cast<int>(reg.m_name.size()), registeredName(reg).c_str(), desc.c_str());
    if (reg.m_neuronIds.size() == 6) {
        const uint8_t* n = reg.m_neuronIds.data();
        CS_TRACE(0, "NeuronID: %02x:%02x:%02x:%02x:%02x:%02x (Device: %s)\n", n[0], n[1], n[2], n[3], n[4], n[5],
                 desc.c_str());
    }
    CS_TRACE(0, "CS address from router: %08x Port: %d (Device: %s)\n", reg.m_cfgServerAddress,
             static_cast<int>(reg.m_cfgServerPort), desc.c_str());
    CS_TRACE(0, "Overwrite: %s (Device: %s)\n", dev->m_bOverwrite ? "true" : "false", desc.c_str());
    if (changed) {
        if (Logger::isEnabled(Logger::INFO)) Logger::info("Update CS(Device: %s)\n", desc.c_str());
        // With overwriting on, the channel's own values are stored instead of the reported ones. A
        // router that goes on reporting another server therefore counts as changed each time.
        dev->m_dwCfgServerAddress = dev->m_bOverwrite ? ch->m_dwIpAddress : reg.m_cfgServerAddress;
        dev->m_wCfgServerPort = dev->m_bOverwrite ? m_wPort : reg.m_cfgServerPort;
        CS_TRACE(0, "Different configuration server found");
        UpdateMsg msg;
        msg.kind = UpdateMsg::eUpdateRouterCS;
        msg.channelId = ch->m_iChannelId;
        msg.deviceId = dev->m_iDeviceId;
        msg.cfgServerAddress = dev->m_dwCfgServerAddress;
        msg.cfgServerPort = dev->m_wCfgServerPort;
        CS_TRACE(0, "Send 'UpdateMsg'");
        post(msg);
    }
    // This is the answer verifyStep asked for. Types 1 to 4 that point to this server go on to
    // time synchronisation, which the driver is asked to start; other types are done. With a
    // foreign server the state stays, so "normal" remains held back, and the router gets an error.
    if (dev->m_verifyState == eVrsWaitForConfigResponse) {
        if (!foreign) {
            if (dev->m_iDeviceType >= 1 && dev->m_iDeviceType <= 4) {
                dev->m_verifyState = eVrsTimeSync;
                UpdateMsg msg;
                msg.kind = UpdateMsg::eTimeSyncDevice;
                msg.channelId = ch->m_iChannelId;
                msg.deviceId = dev->m_iDeviceId;
                memcpy(msg.uniqueId, dev->m_neuronId, 6);
                post(msg);
            } else {
                dev->m_verifyState = eVrsDone;
            }
        } else {
            CS_TRACE(0, "Foreign configuration server (Device: %s)\n", desc.c_str());
            dev->m_iLastError = CLtipDev::ERR_MAINTENANCE;
        }
    }
    CString kind;
    kind.LoadStringA(type == PKTTYPE_DEVREGISTER ? 305 : 306);
    // Concerns version 1 only. The first two stale packets are just logged; the third moves the
    // stored date back to the router's, so the date comparison below finds the two equal.
    if (reg.m_dateTime < dev->m_dwConfigDateTime && dev->m_iSupportedVersion == 1) {
        if (++dev->m_iStaleCfgCount < 3) {
            CSReportError("Received stale device %s packet from %s", kind.c_str(), sender);
        } else {
            CSReportError("Accepting stale device %s packet from %s", kind.c_str(), sender);
            dev->m_dwConfigDateTime = reg.m_dateTime;
        }
    }
    bool csDiffers = false;
    const bool differs = CompareDevConfig(dev, reg, csDiffers);
    if (carriesNid(reg) && memcmp(reg.m_neuronIds.data(), dev->m_neuronId, 6) != 0) {
        memcpy(dev->m_neuronId, reg.m_neuronIds.data(), 6);
        UpdateMsg msg;
        msg.kind = UpdateMsg::eUpdateRouterNid;
        msg.channelId = ch->m_iChannelId;
        msg.deviceId = dev->m_iDeviceId;
        memcpy(msg.uniqueId, dev->m_neuronId, 6);
        post(msg);
    }
    // Configured are routers that point to this server, those to be taken over and those with no
    // server address yet. A router of another server is left alone.
    if (!foreign || dev->m_bOverwrite || reg.m_cfgServerAddress == 0) {
        CS_TRACE(0, "Device: %s", desc.c_str());
        // Same date and same content leave nothing to store. A registration is still answered with
        // a configuration, but a configuration packet is not, which ends the exchange.
        if (reg.m_dateTime == dev->m_dwConfigDateTime && !differs && !dev->m_bCheckOnly) {
            CSReportDebug("Received Device %s from %s", kind.c_str(), sender);
            if (type == PKTTYPE_DEVREGISTER) {
                CS_TRACE(0, "Send device configuration (113) to %s", sender);
                SendDevConfigure(dev, false);
            }
        } else {
            CSReportDebug("Received Device %s from %s, updating", kind.c_str(), sender);
            if (csDiffers)
                CSReportDebug("Updating %s Config Server IP/Port to %s", sender,
                              addrPort(dev->GetConfigServerAddress(), ch->m_wPort).c_str());
            if (reg.m_dateTime > dev->m_dwConfigDateTime) dev->m_iStaleCfgCount = 0;
            if (dev->m_iSupportedVersion == 1 || dev->m_dwConfigDateTime == 0) dev->m_dwConfigDateTime = reg.m_dateTime;
            // Must be stored before SendDevConfigure runs, because that builds its answer from
            // these bytes.
            dev->m_regPacket.assign(packet, packet + length);
            const std::string name = registeredName(reg);
            // Only in these three states does the router's name replace the one kept here.
            // Otherwise SendDevConfigure sends the kept name back to the router.
            if (!name.empty() &&
                (dev->m_status.has("normal") || dev->m_status.has("disable") || dev->m_status.has("timeout"))) {
                dev->m_strName = name.c_str();
                UpdateMsg msg;
                msg.kind = UpdateMsg::eUpdateRouterName;
                msg.channelId = ch->m_iChannelId;
                msg.deviceId = dev->m_iDeviceId;
                msg.name = name;
                post(msg);
            }
            CS_TRACE(0, "Send device configuration (113) to %s", sender);
            SendDevConfigure(dev, false);
            if (!m_bScan) {
                CS_TRACE(0, "Call 'ReqChanRouting'(?)\n");
                // Later versions are asked after 8 rounds of DoTransCheck. A routing packet of
                // their own that arrives before then ends the countdown.
                if (dev->m_iSupportedVersion == 1)
                    ReqChanRouting(dev, dev);
                else
                    dev->m_iRoutingReqCountdown = 8;
            }
        }
        // Give the router time to take the new server before it is asked anything else.
        if (csDiffers) usleep(600 * 1000);
        if (dev->m_bDozavavDevice && (dev->m_bPerfUpdatePending || dev->m_bConfigNeeded2)) {
            SendUpdatePerfsDev(dev, true);
            // While the server entry is still wrong the flags stay set, so the settings go out
            // again with the next registration.
            if (!csDiffers) {
                dev->m_bPerfUpdatePending = 0;
                dev->m_bConfigNeeded2 = 0;
            }
        }
        if (dev->m_iCompatibility == 0 || dev->m_bConfigNeeded1) SendEchMode(dev, true, false);
        // Further questions wait until the router has the right server entry; after a finished
        // verification they are not needed.
        if (!csDiffers && dev->m_verifyState != eVrsDone) ReqDevInfo(dev);
    }
    dev->m_bInService = 1;
    postForDev(UpdateMsg::eCheckRouterConfig, dev);
    DoUIDevUpdate(dev);
}

void CChannelListener::handleMembership(CLtipDev* dev, const uint8_t* packet, int length, const char* sender) {
    LtIpChanMembers members;
    if (!members.parse(packet, length)) {
        CSReportError("Failed to parse Channel Members packet from %s", sender);
        return;
    }
    dump(packet, length);
    if (dev->m_iDiagState == 2) {
        DoChmDiag(dev, packet, length);
        return;
    }
    CSReportDebug("Received a Channel Members packet from %s, count: %d", sender, static_cast<int>(members.m_members.size()));
    // Outside a diagnosis or a recovery the list is only logged, since the server is the one that
    // hands it out.
    if (!dev->m_bRecovery) return;
    bool any = false;
    for (const auto& m : members.m_members) {
        if (CLtipDev* member = m_pChannel->FindDevByIPAddrAndPort(m.ipAddress, m.port)) {
            member->m_dwIpAddress = m.ipAddress;
            member->m_wPort = m.port;
            any = true;
        }
    }
    // One second later channelDeadlines builds a new member list and notifies the routers. The
    // recovery flag is used up by this one list.
    if (any) m_pChannel->m_dwTick1 = tickCount() + 1000;
    dev->m_bRecovery = 0;
}

void CChannelListener::handleResponse(CLtipDev* dev, const uint8_t* packet, int length, const char* sender) {
    LtIpResponse response;
    if (!response.parse(packet, length)) return;
    dump(packet, length);
    MatchTransaction(dev, PKTTYPE_RESPONSE, response.m_requestId);
    char unknown[40];
    CSReportDebug("Received ACK %sResponse packet from %s with request Id. %d",
                  responseCodeText(response.m_code, unknown, sizeof unknown), sender,
                  static_cast<int>(response.m_requestId));
    // In compatible mode the member list is pushed again as it is stored, but only when the
    // router's fail handler agrees, which is asked last.
    if (response.m_code == LtIpResponse::INCOMPATIBLE && m_pChannel->m_bCompatibleMode && dev->m_failHandler.fail()) {
        CS_TRACE(0, "Do something");
        if (!m_pChannel->m_membersPacket.empty()) {
            const sockaddr_in to = destinationOf(dev);
            SendPacket(m_pChannel->m_membersPacket.data(), static_cast<int>(m_pChannel->m_membersPacket.size()), &to,
                       nullptr, 2);
        }
    }
    // Set or cleared with each response, so a later answer with another code takes the
    // incompatible mark away again.
    dev->m_bIncompatibleAnswer = response.m_code == LtIpResponse::CANT_COMPLY ? 1 : 0;
    // In state 3 a response may come in place of a routing packet, such as a refusal for an
    // unknown router. The diagnosis then moves on instead of waiting.
    if (dev->m_iDiagState == 3 && !ReqNextChanRtng(dev)) {
        CSReportError("# # # Completed Diagnostics for device %s # # #", dev->GetDescription().c_str());
        dev->m_iDiagState = 0;
    }
}

void CChannelListener::handleRouting(CLtipDev* dev, const uint8_t* packet, int length, const sockaddr_in* from,
                                     uint8_t* reply, const char* sender) {
    ++m_pChannel->m_iRoutingReceived;
    if (dev->m_bDisabled) return;
    LtIpChanRouting routing;
    if (!routing.parse(packet, length)) {
        CSReportError("Failed to parse Channel Routing packet from %s", sender);
        return;
    }
    dump(packet, length);
    if (dev->m_iDiagState == 3) {
        DoChanRoutingDiag(dev, packet, length);
        return;
    }
    // The acknowledgement goes out before the content is judged, so stale packets and those about
    // another router are acknowledged as well.
    LtIpResponse ack;
    FillHeader(ack);
    ack.m_dateTime = LtIpPktHeader::getDateTime();
    ack.m_code = LtIpResponse::OK;
    const int n = ack.build(reply, kBufferSize);
    if (n > 0) SendPacket(reply, n, from, nullptr, 2);

    if (routing.m_unicastAddress != dev->GetIpAddress()) {
        CSReportInfo("Received other device's Channel Routing packet from %s", sender);
        ReqDevInfo(dev);
        return;
    }
    dev->m_iRoutingReqCountdown = 0;
    if (routing.m_dateTime < dev->m_dwMembershipDateTime) {
        // Two stale packets in a row are refused. The third sets the stored date to 0, so the
        // tests below let it through as new.
        if (++dev->m_iStaleRoutingCount < 3) {
            CSReportError("Received stale Channel Routing packet from %s", sender);
        } else {
            CSReportError("Accepting stale Channel Routing packet from %s", sender);
            dev->m_dwMembershipDateTime = 0;
        }
    }
    if (dev->m_dwMembershipDateTime > routing.m_dateTime) return;
    dev->m_iStaleRoutingCount = 0;
    // Same date and same length mean that nothing changed. Returning here leaves the deadline
    // unset and spares the routers another round of notifications.
    if (dev->m_dwMembershipDateTime == routing.m_dateTime && static_cast<size_t>(length) == dev->m_routingPacket.size()) {
        CSReportDebug("Received current Channel Routing packet from %s", sender);
        return;
    }
    CSReportDebug("Received new Channel Routing packet from %s", sender);
    dev->m_routingPacket.assign(packet, packet + length);
    dev->m_iRouterType = routing.m_routerType;
    dev->m_dwMembershipDateTime = routing.m_dateTime;
    // The delay grows with the load, from 1 second at factor 1 to 1000 seconds at factor 1000. In
    // m_dwTick1 a 0 means that no deadline is set, so a sum that wraps to exactly 0 becomes 1.
    uint32_t deadline = tickCount() + 1000u * static_cast<uint32_t>(LoadFactor());
    m_pChannel->m_dwTick1 = deadline == 0 ? 1 : deadline;
}

void CChannelListener::handleMembersRequest(CLtipDev* dev, const uint8_t* packet, int length, const sockaddr_in* from,
                                            const char* sender) {
    if (dev->m_bDisabled) {
        // A disabled router gets an empty list rather than silence, whatever the channel's list
        // contains.
        SendEmptyChanMembers(dev);
        return;
    }
    if (m_pChannel->m_membersPacket.empty()) {
        CSReportDebug("No Channel Membership packet to send to %s", sender);
        return;
    }
    m_pChannel->BuildMembersPacket();
    LtIpRequest request;
    if (!request.parse(packet, length)) return;
    dump(packet, length);
    // The request is passed along so that an answer sent in segments carries its id.
    SendCustomChannelMembership(dev, from, &request);
    ++m_pChannel->m_iMembershipSent;
    CSReportDebug("Sending Channel Membership packet to %s per request", sender);
}

void CChannelListener::handleRoutingRequest(CLtipDev* dev, const LtIpPktHeader& header, const uint8_t* packet,
                                            int length, const sockaddr_in* from, uint8_t* reply, const char* sender) {
    CS_TRACE(0, "Received channel routing");
    if (dev->m_bDisabled) return;
    LtIpReqEchChnRouting vendor;
    LtIpRequest standard;
    const bool vendorForm = header.m_vendorCode == 1;
    const bool parsed = vendorForm ? vendor.parse(packet, length) != 0 : standard.parse(packet, length) != 0;
    if (!parsed) {
        CSReportError("Failed to parse Request Channel Routing from %s", sender);
        return;
    }
    dump(packet, length);
    const LtIpRequest& request = vendorForm ? static_cast<const LtIpRequest&>(vendor) : standard;
    const uint16_t port = vendorForm ? vendor.m_port : 0;
    // The port tells routers behind one NAT device apart. Only the vendor form has it, so the
    // standard form, and a port of 0, fall back to a search by address.
    CLtipDev* found = (m_pChannel->IsExtendedNatMode() && port != 0)
                          ? m_pChannel->FindDevByIPAddrAndPortViaNat(request.m_ipAddress, port, dev->m_pNatDev)
                          : m_pChannel->FindDevByIPAddr(request.m_ipAddress, true, false);
    CS_TRACE(0, "%08x:%d", request.m_ipAddress, static_cast<int>(port));
    if (!found) {
        CSReportInfo("Request for Channel Routing for unknown device %s from %s", IpToText(request.m_ipAddress, port).c_str(),
                     sender);
        // The refusal carries the id of the request, which lets the asking router tell which of
        // its questions failed.
        SendResponse(LtIpResponse::REFUSED, from, request.m_requestId);
        return;
    }
    if (!found->m_routingPacket.empty()) {
        SendCustomChannelRouting(found, dev, from, &request);
        ++found->m_iRoutingSent;
        CSReportDebug("Sending Channel Routing packet for %s to %s", found->GetDescription().c_str(), sender);
        return;
    }
    CS_TRACE(0, "m_iChnlRoutingPktSize: %d", static_cast<int>(found->m_routingPacket.size()));
    // Nothing is stored for the wanted router, so it is asked itself unless such a request is
    // already open. The requester gets no answer from this call.
    if (found->m_trans.m_expectedType == PKTTYPE_CHNROUTING) return;
    LtIpReqChnRouting ask;
    InitRequest(ask, PKTTYPE_REQCHNROUTING, nextRequestId(found));
    ask.m_ipAddress = request.m_ipAddress;
    FillHeader(ask);
    const int n = ask.build(reply, kBufferSize);
    if (n <= 0) return;
    const sockaddr_in to = destinationOf(found);
    const uint32_t now = tickCount();
    bool sent = false;
    // With no transaction open the request gets one and can be repeated. While the router still
    // owes another answer, the request goes out without a transaction of its own, at most once in
    // 5 seconds, so the open one is not replaced. The signed difference keeps that test right when
    // the tick count wraps.
    if (found->m_trans.m_expectedType == 0) {
        SendPacket(reply, n, &to, nullptr, 2);
        StartTransaction(found, reply, n, &to, PKTTYPE_CHNROUTING, -1, 2);
        sent = true;
    } else if (static_cast<int32_t>(now - found->m_dwRoutingReqResend) >= 0) {
        SendPacket(reply, n, &to, nullptr, 2);
        found->m_bTransPending = 1;
        found->m_iTransTimeout = 8 * LoadFactor();
        sent = true;
    }
    if (!sent) return;
    found->m_dwRoutingReqResend = now + 5000;
    CSReportDebug("Sending Request Channel Routing to %s to satisfy %s", found->GetDescription().c_str(), sender);
}

void CChannelListener::handleMode(CLtipDev* dev, const uint8_t* packet, int length, const char* sender, uint16_t port) {
    LtIpEchMode mode;
    if (!mode.parse(packet, length)) {
        CSReportDebug("Failed to parse i.LON Configuration packet from %s", sender);
        return;
    }
    dump(packet, length);
    const uint8_t wanted = m_pChannel->m_bCompatibleMode ? 1 : 2;
    const uint32_t nat = dev->m_pNatDev ? dev->m_pNatDev->m_dwIpAddress : 0;
    // All three values have to match what SendEchMode would send to this router.
    const bool right = mode.m_mode == wanted && mode.m_natAddress == nat &&
                       mode.m_standardMode == static_cast<uint8_t>(m_pChannel->m_bStandardMode);
    const std::string address = IpToText(dev->GetIpAddress(), 0);
    if (right) {
        if (dev->m_iDiagState != 0) {
            CSReportDebug("Received correct Dozavav Mode packet from %s", sender);
            return;
        }
        CSReportDebug("Received Dozavav Mode packet from %s", sender);
        dev->m_iModeFailCount = 0;
        // A known mode, that is any value but 0, keeps ReqDevInfo from asking for it again.
        dev->m_iCompatibility = mode.m_mode;
        return;
    }
    if (dev->m_iDiagState != 0) {
        CSReportError("Incorrect Dozavav Mode on %s:%d", address.c_str(), static_cast<int>(port));
        return;
    }
    // Five wrong answers in a row are met by sending the mode again and asking for it. The sixth
    // is logged as a failure and starts the count over. During a diagnosis the mode is only
    // reported, which is why that case returns above.
    if (++dev->m_iModeFailCount < 6) {
        CSReportInfo("Incorrect Dozavav Mode on %s:%d, resetting", address.c_str(), static_cast<int>(port));
        SendEchMode(dev, true, true);
        dev->m_iRoutingReqCountdown = 8;
    } else {
        CSReportError("Failed to set proper Dozavav Mode on %s:%d", address.c_str(), static_cast<int>(port));
        dev->m_iModeFailCount = 0;
    }
}

// ---------------------------------------------------------------- listener thread

bool CChannelListener::SetupListener(CLtipChannel* channel) {
    CS_TRACE(0, "Enter");
    // A listener has one thread. A second start is refused as long as the first thread has not
    // been joined, even if it has already ended.
    if (!channel || m_thread.joinable()) {
        CS_TRACE(0, "Leave (Result: %i)", -1);
        return false;
    }
    m_pChannel = channel;
    m_iTimeSyncIndex = -1;
    // Port 0 lets the system choose a free port, which is read back after the bind.
    if (channel->m_bDynamicPort) m_wPort = 0;
    if (!m_socket.Socket(SOCK_DGRAM)) {
        CSReportError("UDP: Socket creation error: %d", static_cast<int>(m_socket.GetLastError()));
        return false;
    }
    // Winsock's option 4 of the socket level is the address reuse, SO_REUSEADDR here.
    const int reuse = 0;
    (void)m_socket.SetSockOpt(SO_REUSEADDR, &reuse, sizeof reuse);
    const std::string address = IpToText(channel->m_dwIpAddress, 0);
    if (!m_socket.Bind(m_wPort, address.c_str())) {
        const int32_t error = m_socket.GetLastError();
        m_socket.Close();
        CSReportError("UDP: Socket creation error: %d", static_cast<int>(error));
        return false;
    }
    if (channel->m_bDynamicPort) {
        uint32_t bound = 0;
        uint16_t port = 0;
        if (!m_socket.GetSockName(bound, port)) {
            const int32_t error = m_socket.GetLastError();
            m_socket.Close();
            CSReportError("UDP: Socket creation error: %d", static_cast<int>(error));
            return false;
        }
        // The engine compares registrations with its own port.
        m_wPort = port;
        if (port != channel->m_wPort) {
            CS_TRACE(0, "Dynamic port: %d (was %d)", static_cast<int>(port), static_cast<int>(channel->m_wPort));
            channel->m_wPort = port;
            // The routers have to learn the new port, so the deadline that notifies them is set
            // 250 ms ahead. A sum of 0 would mean that none is set and becomes 1.
            const uint32_t due = tickCount() + 250;
            channel->m_dwTick1 = due == 0 ? 1 : due;
            DoUIChanUpdate();
        }
    }
    // Decided before the thread runs: it clears the deadline when it has passed.
    const bool settle = channel->m_dwTick1 != 0;
    m_bStop = 0;
    // Set before the thread exists, because the thread clears it at its end and may get there
    // before this method continues.
    m_bThreadAlive = true;
    try {
        m_thread = std::thread(&CChannelListener::TheListenThread, this);
    } catch (const std::system_error&) {
        // No thread was created, so nobody else will reset the flag or close the socket.
        m_bThreadAlive = false;
        m_socket.Close();
        CSReportError("UDP: Socket creation error: %d", -1);
        return false;
    }
    // Leaves the thread a second before the caller goes on, enough for the 250 ms deadline set
    // above to fall due.
    if (settle) usleep(1000 * 1000);
    CS_TRACE(0, "Leave (Result: %i)", 0);
    return true;
}

// One command waits in the slot and further ones in the list, both guarded by the channel lock. A
// slot value of 0 means free, so no command may have that number. True means that the command went
// straight into the slot; those in the list follow one per pass in the order they came.
bool CChannelListener::QueueCommand(int32_t command, CLtipDev* dev) {
    CLtipChannel* channel = m_pChannel;
    if (channel) channel->Lock();
    bool direct = false;
    if (m_iCommand == 0) {
        m_iCommand = command;
        m_pTargetDev = dev;
        direct = true;
    } else {
        m_commands.emplace_back(command, dev);
    }
    if (channel) channel->Unlock();
    // The event is set after the unlock, so the woken thread does not run into a lock that is
    // still held here.
    if (direct) m_socket.event().SetEvent();
    return direct;
}

// The listener thread changes the list under the channel lock, so even counting needs it. The call
// may have to wait until a whole pass is over.
size_t CChannelListener::queuedCommands() {
    if (m_pChannel) m_pChannel->Lock();
    const size_t n = m_commands.size();
    if (m_pChannel) m_pChannel->Unlock();
    return n;
}

int32_t CChannelListener::commandInSlot() {
    if (m_pChannel) m_pChannel->Lock();
    const int32_t c = m_iCommand;
    if (m_pChannel) m_pChannel->Unlock();
    return c;
}

CChannelListener::LoopStatistics CChannelListener::loopStatistics() {
    if (m_pChannel) m_pChannel->Lock();
    // Copied as a whole under the lock, so the values all stem from the same state.
    const LoopStatistics copy = m_stats;
    if (m_pChannel) m_pChannel->Unlock();
    return copy;
}

void CChannelListener::TheListenThread() {
    // Lets post recognise records made by this thread. It is reset at both exits, so that an id
    // the system uses again is not mistaken for the listener.
    m_listenerThreadId = std::this_thread::get_id();
    CS_TRACE(0, "Enter");
    int32_t result = 0;
    std::vector<uint8_t> receiveBuffer, replyBuffer;
    try {
        receiveBuffer.resize(kBufferSize);
        replyBuffer.resize(kBufferSize);
    } catch (const std::bad_alloc&) {
        CS_TRACE(0, "Enter (Result: %i)", -1);
        m_iThreadResult = -1;
        m_listenerThreadId = std::thread::id();
        m_bThreadAlive = false;
        return;
    }
    m_pChannel->Lock();
    PrepareSegmentors();
    m_pChannel->Unlock();
    uint32_t lastCheck = tickCount();
    while (m_bStop.load() == 0) {
        // Waits for the event, but no longer than kWaitMs. A pass follows either way, so deadlines
        // and time-outs are served even when nothing arrives.
        m_socket.event().Lock(kWaitMs);
        // Tested again because the destructor sets the event just to end the wait; no further pass
        // should start then.
        if (m_bStop.load() != 0) break;
        m_pChannel->Lock();
        m_iThreadResult = 0;
        pass(receiveBuffer.data(), replyBuffer.data(), lastCheck);
        // m_iThreadResult starts at 0 in each pass. The last value that was not 0 is kept here and
        // becomes the thread's final result.
        if (m_iThreadResult.load() != 0) result = m_iThreadResult.load();
        m_pChannel->Unlock();
        flushPosts();
    }
    flushPosts();
    m_listenerThreadId = std::thread::id();
    m_bStop = 0;
    m_iThreadResult = result;
    CS_TRACE(0, "Enter (Result: %i)", static_cast<int>(result));
    // Cleared last, so whoever sees false here finds the final result already in place.
    m_bThreadAlive = false;
}

// One round of work, called with the channel lock held. A listed command moves up only when the
// slot is free, and it runs in the same pass. Verification comes after the command because it
// needs the free slot, which it fills for the next pass.
void CChannelListener::pass(uint8_t* receiveBuffer, uint8_t* replyBuffer, uint32_t& lastCheck) {
    if (m_iCommand == 0 && !m_commands.empty()) {
        m_iCommand = m_commands.front().first;
        m_pTargetDev = m_commands.front().second;
        m_commands.pop_front();
    }
    if (m_iCommand != 0) DoUICommand();
    if (!m_verifyList.empty()) verifyStep();
    channelDeadlines();
    const uint32_t now = tickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32.
    if (now - lastCheck >= static_cast<uint32_t>(kCheckIntervalMs)) {
        DoTransCheck();
        lastCheck = now;
    }
    receivePhase(receiveBuffer, replyBuffer);
}

// Looks the pointer up in the channel's list without reading through it here, so it can be asked
// about a router that has since been removed.
bool CChannelListener::known(const CLtipDev* dev) const {
    return dev && m_pChannel && m_pChannel->m_devices.contains(dev);
}

// Starts the verification of routers whose delay is over. Entries are dropped when the router is
// gone or its state has moved on, and passed over while they are not yet due. At most one router
// is started per call.
void CChannelListener::verifyStep() {
    const uint64_t now = tesk::util::DateTimeUtils::getTimestampInMs();
    for (auto it = m_verifyList.begin(); it != m_verifyList.end();) {
        CLtipDev* dev = *it;
        if (!known(dev) || dev->m_verifyState != eVrsDelay) {
            it = m_verifyList.erase(it);
            continue;
        }
        if (dev->m_verifyDue > now) {
            ++it;
            continue;
        }
        // The configuration request takes the command slot and goes out in the next pass. If the
        // slot is taken, the entry stays in the list and is tried again.
        if (m_iCommand == 0) {
            m_iCommand = eCmdDevConfigure;
            m_pTargetDev = dev;
            dev->m_verifyState = eVrsWaitForConfigResponse;
            m_verifyList.erase(it);
            CS_TRACE(0, "VerifyRouterState : eVrsWaitForConfigResponse");
        }
        return;
    }
}

// Serves at most one of three deadlines per pass, m_dwTick2 before m_dwTick1 before m_dwTick3. One
// that is set but not yet due also holds back those behind it. They stand for new mode settings, a
// new member list and new performance settings.
void CChannelListener::channelDeadlines() {
    CLtipChannel* ch = m_pChannel;
    const uint32_t now = tickCount();
    // The signed difference works across a wrap of the tick count, provided that the deadline is
    // less than half its range, about 24 days, away.
    auto passed = [now](uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; };
    if (ch->m_dwTick2 != 0) {
        if (!passed(ch->m_dwTick2)) return;
        // Cleared before the work starts, so that a deadline set by that work is not lost.
        ch->m_dwTick2 = 0;
        PrepareSegmentors();
        ResendModeToAll();
    } else if (ch->m_dwTick1 != 0) {
        if (!passed(ch->m_dwTick1)) return;
        ch->m_dwTick1 = 0;
        // Both flags are set before the notification, because DoNotifyOne and ReqDevInfo read them
        // to decide what to send and what to ask.
        for (CLtipDev* dev : ch->m_devices.snapshot()) {
            dev->m_bConfigNeeded1 = 1;
            dev->m_bConfigNeeded2 = 1;
        }
        ch->ClearMembersPacket();
        m_socket.flush();
        DoNotifyCmps(nullptr);
    } else if (ch->m_dwTick3 != 0) {
        if (!passed(ch->m_dwTick3)) return;
        ch->m_dwTick3 = 0;
        PrepareSegmentors();
        SendUpdatePerfsChan();
    }
}

// Reads packets for kReceivePhaseMs in total, however many arrive, because the channel lock is
// held all the while. Each receive waits no longer than the time that is left.
void CChannelListener::receivePhase(uint8_t* receiveBuffer, uint8_t* replyBuffer) {
    const int64_t start = monotonicMicros() / 1000;
    const int32_t backlogAtStart = m_socket.pending();
    int32_t count = 0;
    for (;;) {
        const int64_t remaining = kReceivePhaseMs - (monotonicMicros() / 1000 - start);
        if (remaining <= 0) break;
        sockaddr_in sender{};
        int senderLength = sizeof sender;
        const int n = m_socket.ReceiveFrom(receiveBuffer, kBufferSize, &sender, &senderLength,
                                           static_cast<int32_t>(remaining));
        // A read error becomes the result of this pass, but reading goes on until the time is up.
        if (n == -1) {
            const int32_t error = m_socket.GetLastError();
            CSReportError("UDP: Socket read error: %d", static_cast<int>(error));
            m_iThreadResult = error;
            continue;
        }
        if (n == 0) continue;
        if (packetLogEnabled()) ProtocolViewer::global().ShowPacket(0, &sender, n, receiveBuffer);
        ParseRxd(receiveBuffer, &sender, replyBuffer, n);
        ++count;
    }
    (void)m_socket.takePending(count > 0 ? count : -1);
    if (count > 1) {
        const int32_t duration = static_cast<int32_t>(monotonicMicros() / 1000 - start);
        // Each average is the mean of its old value and the new one, so recent passes weigh most:
        // 10 followed by 20 gives 15. Passes with fewer than two packets are left out.
        m_stats.avgTime = (m_stats.avgTime + duration) / 2;
        m_stats.maxTime = std::max(m_stats.maxTime, duration);
        m_stats.avgCount = (m_stats.avgCount + count) / 2;
        m_stats.maxCount = std::max(m_stats.maxCount, count);
        // More packets can arrive during the phase than were waiting at its start, so the larger
        // number counts as the backlog.
        const int32_t backlog = std::max(count, backlogAtStart);
        m_stats.avgBacklog = (m_stats.avgBacklog + backlog) / 2;
        m_stats.maxBacklog = std::max(m_stats.maxBacklog, backlog);
    }
}

// ---------------------------------------------------------------- commands

void CChannelListener::DoUIDisablecheck() { CS_TRACE(0, " **** TBD ****"); }

void CChannelListener::DoWebCtrl(CLtipDev* dev, bool on) {
    (void)dev;
    (void)on;
    CS_TRACE(0, " **** TBD ****\n");
}

void CChannelListener::DoUIChanUpdate() { CS_TRACE(0, " **** TBD ****"); }

void CChannelListener::DoUICommand() {
    const int32_t command = m_iCommand;
    CLtipDev* dev = m_pTargetDev;
    // The slot is emptied before the command runs, so verifyStep can use it later in the same
    // pass.
    m_iCommand = 0;
    m_pTargetDev = nullptr;
    // A router removed since its command was queued is not touched.
    if (dev && !known(dev)) {
        CS_TRACE(0, "DoUICommand: %i for a router that is gone\n", static_cast<int>(command));
        return;
    }
    auto router = [dev]() { return dev != nullptr; };
    // Turns away disabled routers as well as null. The weaker test above is for commands that a
    // disabled router must still get, such as an empty member list or its removal.
    auto enabled = [this, dev]() {
        if (!dev) return false;
        if (dev->m_bDisabled) {
            DoUIDisablecheck();
            return false;
        }
        return true;
    };
    switch (command) {
    case eCmdCommission: DoUICommission(dev); break;
    case eCmdNotify:
        if (enabled()) DoNotifyOne(dev, false);
        break;
    case eCmdEmptyMembers:
        if (router()) SendEmptyChanMembers(dev);
        break;
    case eCmdTimeSyncSweep: StartTimeSyncSweep(); break;
    case eCmdTimeSyncDevice:
        if (enabled()) {
            // Ends a sweep in progress, so that DoDevTsync does not go on to the next router after
            // this answer.
            m_iTimeSyncIndex = -1;
            ReqTsyncDev(dev);
        }
        break;
    case eCmdDiagnose:
        if (enabled()) StartDiag(dev);
        break;
    case eCmdUpdatePerfsChan: SendUpdatePerfsChan(); break;
    case eCmdUpdatePerfsDev:
        if (enabled()) {
            SendUpdatePerfsDev(dev, true);
            if (dev->m_pNatDev && dev->m_iCompatibility == 2) ReqDevID(dev);
        }
        break;
    case eCmdStats:
    case eCmdStatsClear:
        if (enabled()) ReqDevStats(dev, command == eCmdStatsClear);
        break;
    case eCmdEchConfig:
        if (enabled()) ReqEchConfig(dev);
        break;
    case eCmdChanRouting:
        if (enabled()) {
            CS_TRACE(0, "Call 'ReqChanRouting'(?)\n");
            ReqChanRouting(dev, dev);
        }
        break;
    case eCmdDevConfigure:
        if (router()) ReqDevConfigure(dev);
        break;
    case eCmdDevInfo:
        if (router()) ReqDevInfo(dev);
        break;
    case eCmdRecover:
        if (router()) RecoverChannel(dev);
        break;
    case eCmdDiagSweep: DiagSweep(false); break;
    case eCmdWebOn:
    case eCmdWebOff:
        if (enabled()) DoWebCtrl(dev, command == eCmdWebOn);
        break;
    case eCmdReboot:
        if (enabled()) SendEchControl(dev);
        break;
    case eCmdEchVersion:
        if (enabled()) ReqEchVersion(dev);
        break;
    case eCmdEchMode:
        if (enabled()) ReqEchMode(dev);
        break;
    case eCmdDelete:
        // The router first gets an empty member list and a configuration without a server. It
        // stays in the channel's list here; the record tells the driver about the deletion.
        if (router()) {
            SendEmptyChanMembers(dev);
            SendDevConfigure(dev, true);
            postForDev(UpdateMsg::eDeleteRouter, dev);
        }
        break;
    default:
        CS_TRACE(0, "%s", "DoUICommand: Unknown Command.\n");
        CS_TRACE(0, "ASSERT %i", 0);
        break;
    }
}

bool CChannelListener::HasDevices() {
    if (m_pChannel->m_devices.size() > 0) return true;
    CSReportDebug("No members exist for channel '%s'.", m_pChannel->m_strName.c_str());
    return false;
}

// Without a router the whole channel is commissioned, in the same steps as when m_dwTick1 falls
// due: mark the routers, drop the member list, notify them. With a router the list is kept and
// only that one is notified.
void CChannelListener::DoUICommission(CLtipDev* dev) {
    if (!HasDevices()) return;
    if (!dev) {
        for (CLtipDev* d : m_pChannel->m_devices.snapshot()) {
            d->m_bConfigNeeded1 = 1;
            d->m_bConfigNeeded2 = 1;
        }
        m_pChannel->ClearMembersPacket();
        m_socket.flush();
        DoNotifyCmps(nullptr);
        return;
    }
    // The first flag makes ReqDevInfo ask for version and mode again, the second makes DoNotifyOne
    // send the settings.
    dev->m_bConfigNeeded1 = 1;
    dev->m_bConfigNeeded2 = 1;
    DoNotifyCmps(dev);
}

void CChannelListener::DoNotifyCmps(CLtipDev* dev) {
    CS_TRACE(0, "Enter");
    // The list is built before anyone is notified, since DoNotifyOne may send it. If it stays
    // empty, nobody is notified.
    m_pChannel->BuildMembersPacket();
    if (m_pChannel->m_membersPacket.empty()) {
        CSReportDebug("No members exist for channel '%s'.", m_pChannel->m_strName.c_str());
        return;
    }
    CS_TRACE(0, "%i", static_cast<int>(m_pChannel->m_notify.size()));
    // A snapshot of the routers, so a change to the channel's list during the loop does not
    // disturb it.
    const std::vector<CLtipDev*> routers = dev ? std::vector<CLtipDev*>{dev} : m_pChannel->m_devices.snapshot();
    for (CLtipDev* d : routers) {
        CS_TRACE(0, "%p", static_cast<void*>(d));
        CS_TRACE(0, "Enter (pltd: %p)", static_cast<void*>(d));
        d->m_bConfigNeeded2 = 1;
        // Each router starts afresh: a running diagnosis is dropped, verification can begin again
        // and old errors are forgotten.
        d->m_iDiagState = 0;
        d->m_verifyState = eVrsIdle;
        d->m_iLastError = 0;
        if (d->m_dwIpAddress != 0) DoNotifyOne(d, true);
        CS_TRACE(0, "Leave");
    }
}

void CChannelListener::DoNotifyOne(CLtipDev* dev, bool longRetry) {
    CS_TRACE(0, "Enter");
    if (dev->m_bDisabled || !dev->IsRegistered()) return;
    // A diagnosis should find the router as it is, so the settings are not sent while one is
    // running.
    if (dev->m_iDiagState == 0 && dev->m_bConfigNeeded2) SendUpdatePerfsDev(dev, false);
    ReqDevInfo(dev);
    // The configuration request is left to DecodeEchDevType, when the version has come, or to
    // resend, whichever happens first.
    dev->m_bRoutingRequest = 1;
    // Routers known to work in mode 1 get the member list without asking for it.
    if (m_pChannel->m_bCompatibleMode && dev->m_iCompatibility == 1 && !m_pChannel->m_membersPacket.empty()) {
        const sockaddr_in to = socketAddress(dev->GetIpAddressForServer(), dev->m_wPort);
        SendPacket(m_pChannel->m_membersPacket.data(), static_cast<int>(m_pChannel->m_membersPacket.size()), &to,
                   nullptr, 2);
    }
    if (longRetry) {
        // Set after the requests above, so that it applies to the transaction they have opened.
        // DoNotifyCmps asks for the longer series of repeats; a single notification does not.
        dev->m_trans.m_retryPhase = 1;
        dev->m_trans.m_retriesLeft = 11;
    }
}

// Sets the compatibility back to 0, which means unknown until handleMode gets a right answer. The
// mode goes out in all three digest forms, because the authentication state of the routers may not
// match the channel's at this point.
void CChannelListener::ResendModeToAll() {
    if (m_pChannel->m_devices.size() == 0) return;
    for (CLtipDev* dev : m_pChannel->m_devices.snapshot()) {
        if (dev->m_bDisabled || !dev->IsRegistered()) continue;
        dev->m_iCompatibility = 0;
        dev->m_iModeFailCount = 0;
        SendEchMode(dev, false, true);
    }
}

void CChannelListener::RecoverChannel(CLtipDev* dev) {
    ReqDevInfo(dev);
    // Makes handleMembership evaluate the next member list instead of only logging it.
    dev->m_bRecovery = 1;
    ReqChanMembers(dev);
}

void CChannelListener::ReportDiagRefused(CLtipDev* dev) {
    const std::string who = dev->GetDescription();
    if (dev->m_bDisabled)
        CSReportError("# # # Unable to Diagnose device %s. (Device is disabled!) # # #", who.c_str());
    else if (dev->m_dwIpAddress == 0)
        CSReportError("# # # Unable to Diagnose device %s. (IP not configured!) # # #", who.c_str());
    else
        CSReportError("# # # Unable to Diagnose device %s. (External IP not configured!) # # #", who.c_str());
}

// Begins the diagnosis chain. State 1 waits for the router's configuration, 2 for its member list
// and 3 for its routing packets; 0 means that none is running. Each answer is handled by the
// method for its state, which sends the next request.
void CChannelListener::StartDiag(CLtipDev* dev) {
    if (dev->m_bDisabled || !dev->IsRegistered()) {
        ReportDiagRefused(dev);
        return;
    }
    // Set before DoNotifyOne, which then holds back the settings, and before ReqDevInfo, which
    // then asks for the mode in any case.
    dev->m_iDiagState = 1;
    CSReportError("# # # Starting Diagnostics for device %s # # #", dev->GetDescription().c_str());
    DoNotifyOne(dev, false);
}

// Starts with the first router that can be used and returns; unusable ones before it are reported.
// In a time sweep DoDevTsync continues from m_iTimeSyncIndex.
void CChannelListener::DiagSweep(bool timeSync) {
    if (m_pChannel->m_devices.size() == 0) return;
    for (int i = 0;; ++i) {
        CLtipDev* dev = m_pChannel->m_devices.at(i);
        m_iDiagIndex = i;
        if (!dev) return;
        if (dev->m_bDisabled || !dev->IsRegistered()) {
            ReportDiagRefused(dev);
            continue;
        }
        if (timeSync) {
            m_iTimeSyncIndex = i;
            ReqTsyncDev(dev);
        } else {
            StartDiag(dev);
        }
        return;
    }
}

void CChannelListener::StartTimeSyncSweep() {
    // The extremes start reversed, so the first answer sets both of them.
    m_pChannel->m_iMaxTimeOffset = INT32_MIN;
    m_pChannel->m_iMinTimeOffset = INT32_MAX;
    DiagSweep(true);
}

void CChannelListener::cancelDiagnosis(CLtipDev* dev) {
    if (dev->m_iDiagState == 0) return;
    dev->m_iDiagState = 0;
    CSReportError("# # # Cancelling Diagnostics due to timeout for device %s # # #", dev->GetDescription().c_str());
}

void CChannelListener::resend(CLtipDev* dev) {
    CDevTrans& t = dev->m_trans;
    dev->m_iTransTimeout = 8 * LoadFactor();
    if (!dev->m_bTransPending) {
        dev->m_bTransPending = 1;
        dev->m_bWait = (t.m_expectedType == 112 || t.m_expectedType == 243) ? 0 : 1;
    }
    if (t.m_expectedType == PKTTYPE_TIMESYNCH) {
        // A time request cannot be repeated unchanged: with the old stamp the waiting time would
        // count as part of the round trip. The renewed packet also replaces the stored one.
        LtIpTimeSynch sync;
        if (sync.parse(t.m_payload.data(), static_cast<int>(t.m_payload.size()))) {
            sync.m_dateTime = LtIpPktHeader::getDateTime();
            sync.m_timestampRequest = LtIpPktHeader::getTimestamp(1);
            FillHeader(sync);
            const std::vector<uint8_t> bytes = build(sync);
            if (!bytes.empty()) t.m_payload = bytes;
        }
    }
    SendPacket(t.m_payload.data(), static_cast<int>(t.m_payload.size()), &t.m_destination, nullptr, t.m_authMode);
    CSReportInfo("Re-sending request to %s", dev->GetDescription().c_str());
    if (!dev->m_bDisabled && dev->m_bRoutingRequest) {
        dev->m_bRoutingRequest = 0;
        ReqDevConfigure(dev);
    }
}

// Goes over all routers once per check interval. It repeats open requests that have timed out,
// reports those that failed, counts down postponed routing requests and lets a finished
// transaction settle before the status is published.
void CChannelListener::DoTransCheck() {
    bool anyPending = false;
    const int32_t timeout = 8 * LoadFactor();
    for (int i = 0;; ++i) {
        CLtipDev* dev = m_pChannel->m_devices.at(i);
        if (!dev) break;
        CDevTrans& t = dev->m_trans;
        if (m_bTransPending && t.m_expectedType != 0) {
            // The router was disabled or lost its registration while an answer was due. The
            // request is dropped and its status is worked out again.
            if (dev->m_bDisabled || !dev->IsRegistered()) {
                t.Clear();
                dev->m_iTransTimeout = timeout;
                if (!dev->m_bTransPending) {
                    dev->m_bTransPending = 1;
                    dev->m_bWait = 1;
                }
            } else if (t.CheckTimeout()) {
                resend(dev);
                anyPending = true;
            } else {
                // Nothing is to be repeated, either because there is still time or because the
                // request was given up. In the second case the router counts as not responding,
                // and a diagnosis ends, since its next answer will not come.
                if (t.m_failed) {
                    if (dev->m_iLastError != CLtipDev::ERR_NOT_RESPONDING) {
                        dev->m_iLastError = CLtipDev::ERR_NOT_RESPONDING;
                        DoUIDevUpdate(dev);
                    }
                    cancelDiagnosis(dev);
                }
                if (t.m_expectedType != 0) anyPending = true;
            }
        }
        // A countdown set to 8 sends the request in the eighth round. Until then the settling of
        // the status below is put off.
        if (dev->m_iRoutingReqCountdown != 0) {
            if (--dev->m_iRoutingReqCountdown == 0) {
                CS_TRACE(0, "Call 'ReqChanRouting'\n");
                ReqChanRouting(dev, dev);
            }
            continue;
        }
        if (t.m_expectedType == 0 && dev->m_bTransPending) {
            // Only an enabled router without errors in eVrsTimeSync has to wait; for the others
            // the status settles at once. With a load factor of 1 MatchTransaction sets the
            // time-out to 8, so the status is published in the eighth round.
            const bool settling = !dev->m_bDisabled && dev->m_iLastError == 0 && dev->m_verifyState == eVrsTimeSync;
            if (settling && dev->m_iTransTimeout > 0) --dev->m_iTransTimeout;
            if (!settling || dev->m_iTransTimeout <= 0) {
                dev->m_bTransPending = 0;
                dev->m_iTransTimeout = 0;
                dev->m_bWait = 1;
            }
        }
        // Whatever asked for an update in this round or since the last one leads to a single call
        // here.
        if (dev->m_bWait) {
            dev->m_bWait = 0;
            DoUIDevUpdate(dev);
        }
    }
    m_bTransPending = anyPending ? 1 : 0;
}

}  // namespace tesk::lon_ltip_config_server
