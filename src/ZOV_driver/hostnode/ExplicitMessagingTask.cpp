/*
 * Turns 255-byte outgoing records into LON stack messages and sends them. process() takes a
 * message from the host interface, has buildMessage() fill it, and hands it over with the record's
 * context. A record is dropped when there is no interface or no free message, and a send that
 * fails is only logged.
 */
#include "ZOV_driver/hostnode/ExplicitMessagingTask.h"

#include <algorithm>
#include <cstring>

#include "ZOV_driver/support/CMutexLock.h"
#include "ZOV_driver/hostnode/ExplicitLonMsgOut.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "platform/LonStack/LtMsgOut.h"
#include "platform/LonStack/LtUniqueId.h"
#include "tesk/base/Logger.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {
// Message data starts at byte 27 of the 255-byte record, which leaves 255 - 27 = 228 bytes.
constexpr int32_t kMaxData = 228;
}  // namespace

ExplicitMessagingTask::ExplicitMessagingTask() : base::Task(10000) {}

// Stopped here because virtual calls no longer reach process() once this destructor has finished.
ExplicitMessagingTask::~ExplicitMessagingTask() { stop(); }

int32_t ExplicitMessagingTask::buildMessage(const uint8_t* r, LtMsgOut& message) {
    uint16_t context = 0;
    std::memcpy(&context, r, sizeof context);  // host byte order
    // Values of 4 and above leave the service type as the message already has it.
    if (r[2] < 4) message.setServiceType(static_cast<LtServiceType>(r[2]));
    // The stand-in stack's options for the record's two carried fields: a flag byte and an integer.
    message.setPriority(r[7] != 0);
    message.setAuthenticated(r[8] != 0);
    message.setAlternatePath(r[9]);
    const int domain = r[3];
    const int retries = r[4];
    // High byte first, unlike the context: bytes 0x01, 0x00 give 256.
    const int timer = (r[5] << 8) | r[6];
    LtOutgoingAddress& a = message.getAddress();
    // Each address form has its own bytes in the record, and byte 10 decides which of them are
    // read.
    switch (r[10]) {
    case LT_AT_SUBNET_NODE: a.setSubnetNode(domain, r[15], r[16], timer, retries); break;
    case LT_AT_UNIQUE_ID: a.setUniqueId(domain, r[23], LtUniqueId(r + 17), timer, retries); break;
    case LT_AT_BROADCAST: a.setBroadcast(domain, r[11], r[12], timer, retries); break;
    case LT_AT_BROADCAST_GROUP:
        a.setBroadcast(domain, r[11], r[12], timer, retries);
        message.setBacklog(r[12]);
        break;
    case LT_AT_GROUP:
    case LT_AT_GROUP_ACK: a.setGroup(domain, r[13], r[14], timer, retries); break;
    case LT_AT_TURNAROUND: message.setTurnaround(true); break;
    case LT_AT_LOCAL: a.setAddressType(LT_AT_LOCAL); break;
    default: break;
    }
    message.setCode(r[24]);
    // Keeps the copy inside the record: a stated length of 0x0100 (256) is cut to 228.
    const int32_t length = std::min<int32_t>((r[25] << 8) | r[26], kMaxData);
    message.setData(r + 27, length);
    return context;
}

void ExplicitMessagingTask::process(base::Message& message) {
    auto* out = dynamic_cast<ExplicitLonMsgOut*>(&message);
    if (out == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("ExplicitMessagingTask::process: ExplicitMessageOut");
    // Held until return, so finding the interface, filling the message and sending it happen under
    // one lock.
    lon_ltip_config_server::CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    if (ni == nullptr) return;
    LtMsgOut* m = ni->allocateMessage();
    if (m == nullptr) return;
    const int32_t context = buildMessage(out->record, *m);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("ExplicitMessagingTask::process: send request");
    if (!ni->sendExplicit(m, context) && Logger::isEnabled(Logger::WARN))
        Logger::warning("ExplicitMessagingTask::process: request with context %d not sent\n", context);
}

}  // namespace tesk::lon_driver
