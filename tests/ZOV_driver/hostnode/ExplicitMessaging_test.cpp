// The records of the explicit-messaging block: outgoing records into stack messages, incoming
// messages and responses into records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/LogCapture.h"
#include "ZOV_driver/device/ExplicitMessagingFB.h"
#include "ZOV_driver/hostnode/ExplicitMessagingTask.h"
#include "platform/LonStack/LtMsgIn.h"
#include "platform/LonStack/LtMsgOut.h"
#include "platform/LonStack/LtRespIn.h"

namespace tesk::lon_driver {
namespace {

// Builds a record with all address fields filled, whatever the address type, and with different
// values in each. A conversion that reads the wrong field then yields a wrong number instead of a
// zero: the subnet is 5 for subnet/node, 7 for a broadcast and 8 for a Neuron ID.
std::vector<uint8_t> outRecord(uint8_t addressType, uint8_t service = 0, uint16_t dataLength = 3) {
    std::vector<uint8_t> r(ExplicitMessagingFB::kMsgOutSize, 0);
    const uint16_t context = 0x1234;
    // The context is stored in host byte order, unlike the timer and the length, which have their
    // high byte first.
    std::memcpy(r.data(), &context, 2);
    r[2] = service;
    r[3] = 1;     // domain index
    r[4] = 3;     // retries
    // High byte first: 0x01 and 0x80 give 256 + 128 = 384.
    r[5] = 0x01;  // timer 384 ms, big-endian
    r[6] = 0x80;
    r[8] = 1;     // authenticated
    r[10] = addressType;
    r[11] = 7;  // broadcast subnet
    r[12] = 2;  // backlog
    r[13] = 9;  // group
    r[14] = 4;  // group size
    r[15] = 5;  // subnet
    r[16] = 6;  // node
    const uint8_t id[6] = {0x00, 0xD0, 0x71, 0x01, 0x02, 0x03};
    std::memcpy(&r[17], id, 6);
    // The subnet that goes with the Neuron ID, separate from the one in byte 15.
    r[23] = 8;
    r[24] = 0x42;  // code
    // A length of 400 becomes 0x01 and 0x90. It is written as given, even when it is more than the
    // record can carry.
    r[25] = static_cast<uint8_t>(dataLength >> 8);
    r[26] = static_cast<uint8_t>(dataLength);
    // Data starts at byte 27 and each byte holds its own offset, so a shifted copy shows up in the
    // first value.
    for (size_t i = 27; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
    return r;
}

// The address type alone decides which of the filled fields reach the message. Type 35 also passes
// on the backlog of 2, which plain broadcast leaves at 0. An unknown type ends up unbound, just
// like a record without an address.
TEST(ExplicitRecords, OutgoingRecordsAddressTheMessage) {
    struct Case {
        const char* meaning;
        uint8_t addressType;
        int expectedType;
        int subnet;
        int node;
        int group;
        int backlog;  // of the message
        bool turnaround;
    } cases[] = {
        {"subnet/node", 1, LT_AT_SUBNET_NODE, 5, 6, 0, 0, false},
        {"Neuron ID", 2, LT_AT_UNIQUE_ID, 8, 0, 0, 0, false},
        {"broadcast", 3, LT_AT_BROADCAST, 7, 0, 0, 0, false},
        {"broadcast with backlog", 35, LT_AT_BROADCAST, 7, 0, 0, 2, false},
        {"group", 128, LT_AT_GROUP, 0, 0, 9, 0, false},
        {"acknowledged group", 129, LT_AT_GROUP, 0, 0, 9, 0, false},
        {"turnaround", 130, LT_AT_UNBOUND, 0, 0, 0, 0, true},
        {"the node itself", 255, LT_AT_LOCAL, 0, 0, 0, 0, false},
        {"no address", 0, LT_AT_UNBOUND, 0, 0, 0, 0, false},
        {"unknown address type", 77, LT_AT_UNBOUND, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        LtMsgOut m;
        const std::vector<uint8_t> r = outRecord(c.addressType);
        // The context is handed back as the return value and is not part of the stack message.
        EXPECT_EQ(0x1234, ExplicitMessagingTask::buildMessage(r.data(), m)) << c.meaning;
        const LtOutgoingAddress& a = m.getAddress();
        EXPECT_EQ(c.expectedType, a.getAddressType()) << c.meaning;
        EXPECT_EQ(c.backlog, m.getBacklog()) << c.meaning;
        EXPECT_EQ(c.turnaround, m.getTurnaround()) << c.meaning;
        // Unbound and local addresses carry no destination, so domain, retries, timer and subnet
        // have nothing to compare with.
        if (c.expectedType == LT_AT_UNBOUND || c.expectedType == LT_AT_LOCAL) continue;
        EXPECT_EQ(1, a.getDomainIndex()) << c.meaning;
        EXPECT_EQ(3, a.getRetryCount()) << c.meaning;
        EXPECT_EQ(384, a.getTxTimer()) << c.meaning;
        EXPECT_EQ(c.subnet, a.getSubnet()) << c.meaning;
        // The node is compared for this type only; the zeros in the other rows of the table just
        // fill the column.
        if (c.expectedType == LT_AT_SUBNET_NODE) {
            EXPECT_EQ(c.node, a.getNode()) << c.meaning;
        }
        if (c.expectedType == LT_AT_GROUP) {
            EXPECT_EQ(c.group, a.getGroup()) << c.meaning;
            EXPECT_EQ(4, a.getGroupSize()) << c.meaning;
        }
        if (c.expectedType == LT_AT_UNIQUE_ID) {
            uint8_t id[6];
            a.getUniqueId().getData(id);
            // The last byte is enough to show that the six bytes were taken from offset 17 on: the
            // byte before it is 0x02 and the one after it is the subnet 8.
            EXPECT_EQ(0x03, id[5]) << c.meaning;
        }
    }
}

// The service byte is translated rather than copied blindly: the value 4 leaves the service that a
// new message starts with. The length is limited to the 228 data bytes a record holds, so a
// claimed 400 must not read past its end.
TEST(ExplicitRecords, ServiceCodeAndData) {
    struct Case {
        const char* meaning;
        uint8_t service;
        uint16_t length;
        LtServiceType expectedService;
        int expectedLength;
    } cases[] = {
        {"request", 3, 3, LT_REQUEST, 3},
        {"unacknowledged", 2, 0, LT_UNACKD, 0},
        {"service 4 keeps the allocated one", 4, 3, LT_ACKD, 3},
        {"data beyond 228 bytes is cut", 1, 400, LT_UNACKD_RPT, 228},
    };
    for (const Case& c : cases) {
        LtMsgOut m;
        const std::vector<uint8_t> r = outRecord(1, c.service, c.length);
        (void)ExplicitMessagingTask::buildMessage(r.data(), m);
        EXPECT_EQ(c.expectedService, m.getServiceType()) << c.meaning;
        EXPECT_EQ(0x42, m.getCode()) << c.meaning;
        EXPECT_TRUE(m.getAuthenticated()) << c.meaning;
        ASSERT_EQ(c.expectedLength, m.getLength()) << c.meaning;
        // With no data there is no first or last byte to look at.
        if (c.expectedLength > 0) {
            EXPECT_EQ(27, m.getData()[0]) << c.meaning;
            // For 3 bytes the last value is 27 + 2 = 29, and for the cut message it is 27 + 227 =
            // 254, the value at offset 254 of the record.
            EXPECT_EQ(static_cast<uint8_t>(27 + c.expectedLength - 1), m.getData()[c.expectedLength - 1]) << c.meaning;
        }
    }
}

// Sender with a three-byte domain, shorter than the six bytes the records reserve, so that the
// padding can be checked as well. Subnet 12 and node 34 differ so that a swap would be noticed.
LtIncomingAddress source() {
    LtIncomingAddress from;
    const uint8_t domain[3] = {0x11, 0x22, 0x33};
    from.setDomain(LtDomain(domain, 3));
    from.setSubnet(12);
    from.setNode(34);
    return from;
}

// The message is longer than the record on purpose. The record keeps the true length of 240 but
// only the first 228 bytes, so a reader has to limit the length itself before it walks the data.
TEST(ExplicitRecords, IncomingMessagesBecomeRecords) {
    LtMsgIn m;
    m.setAddress(source());
    m.setServiceType(LT_REQUEST);
    m.setCode(0x33);
    std::vector<uint8_t> data(240);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    m.setData(data.data(), static_cast<int>(data.size()));
    uint8_t r[ExplicitMessagingFB::kMsgInSize];
    ExplicitMessagingFB::convertMsgIn(m, r);
    EXPECT_EQ(LT_REQUEST, r[0]);
    // The domain length comes ahead of the domain, whose unused bytes are zero.
    EXPECT_EQ(3, r[1]);
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33, 0, 0, 0}), std::vector<uint8_t>(r + 2, r + 8));
    EXPECT_EQ(12, r[8]);
    EXPECT_EQ(34, r[9]);
    EXPECT_EQ(0x33, r[10]);
    EXPECT_EQ(240, (r[11] << 8) | r[12]) << "the whole length, though only 228 bytes fit";
    EXPECT_EQ(1, r[13]);
    // Data starts at byte 13, so the 228th byte lands at 13 + 227 = 240 and holds 228, as the
    // values count from 1.
    EXPECT_EQ(228, r[240]);
}

// Success needs both a completed transaction and a success code: 0x0D gives 0 although the request
// completed. Without a response the completion flag alone decides, and the length field is 1.
TEST(ExplicitRecords, ResponsesBecomeRecords) {
    struct Case {
        const char* meaning;
        bool withResponse;
        int code;
        int dataLength;
        bool completed;
        uint8_t success;
        int lengthField;
    } cases[] = {
        {"completed without response", false, 0, 0, true, 1, 1},
        {"failed without response", false, 0, 0, false, 0, 1},
        {"success code without data", true, 0x2D, 0, true, 1, 0},
        {"failure code", true, 0x0D, 2, true, 0, 2},
        {"long response", true, 0x21, 240, true, 1, 240},
    };
    for (const Case& c : cases) {
        LtRespIn response;
        response.setAddress(source());
        response.setCode(c.code);
        std::vector<uint8_t> data(static_cast<size_t>(c.dataLength), 0x77);
        response.setData(data.data(), c.dataLength);
        // Left uninitialized, so the zeros expected further down show that the conversion clears
        // the data bytes it does not fill.
        uint8_t r[ExplicitMessagingFB::kResponseSize];
        ExplicitMessagingFB::convertResponse(c.withResponse ? &response : nullptr, 0xBEEF, c.completed, r);
        uint16_t context = 0;
        std::memcpy(&context, r, 2);
        EXPECT_EQ(0xBEEF, context) << c.meaning;
        EXPECT_EQ(c.success, r[2]) << c.meaning;
        EXPECT_EQ(c.lengthField, (r[13] << 8) | r[14]) << c.meaning;
        // Without a response there is no sender and no code to compare.
        if (!c.withResponse) continue;
        EXPECT_EQ(c.code, r[12]) << c.meaning;
        EXPECT_EQ(3, r[3]) << c.meaning;
        EXPECT_EQ(12, r[10]) << c.meaning;
        EXPECT_EQ(34, r[11]) << c.meaning;
        EXPECT_EQ(c.dataLength > 0 ? 0x77 : 0, r[15]) << c.meaning;
        // Data starts at byte 15, so byte 242 is the last of the 228. It is filled only by the
        // response of 240 bytes, whose length field still says 240.
        EXPECT_EQ(c.dataLength > 228 ? 0x77 : 0, r[242]) << c.meaning;
    }
}

// A block created outside a running driver must stay harmless: it warns once, has a task whose
// thread was not started, and ignores incoming messages and responses.
TEST(ExplicitBlock, WithoutDriverTheTaskDoesNotStartAndMessagesAreDropped) {
    ExplicitMessagingFB fb;
    // Creation runs inside the capture, so only warnings logged during this call are counted.
    const std::string warnings = tesk::testing::logOf(base::Logger::WARN, [&] { fb.afterCreate(); });
    EXPECT_EQ(1, tesk::testing::countOf(warnings, "[DriverFb::afterCreate] no driver"));
    ASSERT_NE(nullptr, fb.getTask());
    // A thread that was not started is not joinable, which tells an idle task from a running one.
    EXPECT_FALSE(fb.getTask()->getThread().joinable());
    LtMsgIn m;
    fb.updateMsgIn(m);  // no datapoints: nothing to report
    fb.updateResponse(1, true, nullptr);
}

}  // namespace
}  // namespace tesk::lon_driver
