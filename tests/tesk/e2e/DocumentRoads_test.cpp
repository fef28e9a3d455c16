// The two roads of a document through the base runtime and the schema: request text to JSON
// value, path classification, factory, document object, and back to text.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <regex>
#include <string>

#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/RequestFactory.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/dp/Dat.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/JsonUtils.h"
#include "tesk/util/UriUtils.h"

using tesk::base::Uri;
using tesk::driver::Request;
using tesk::driver::RequestFactory;
using tesk::driver::RestRequest;
using tesk::json::Value;
using tesk::util::JsonUtils;
using tesk::util::UriUtils;
namespace schema = tesk::schema;

namespace {

// The writer's compact text.
std::string compact(const Value& value) { return value.stringify(0); }

// The request as the MQTT connector builds it: the path after "<prefix>/request" under "/~".
std::unique_ptr<RestRequest> requestFromTopic(const std::string& topic, const std::string& text) {
    const std::string prefix = "tesk/request";
    EXPECT_EQ(topic.compare(0, prefix.size(), prefix), 0) << topic;
    std::unique_ptr<Request> request(
        RequestFactory::createRequestFromString(text, RequestFactory::M_UrlFromCaller, "/~" + topic.substr(prefix.size())));
    RestRequest* rest = dynamic_cast<RestRequest*>(request.get());
    EXPECT_NE(rest, nullptr) << text;
    if (rest == nullptr) return nullptr;
    request.release();
    return std::unique_ptr<RestRequest>(rest);
}

// A device document in the writer's own form, so that the way back must give it unchanged.
const std::string deviceBody =
    R"({"meta":{"id":12,"type":"/~/type/dev/LON","label":"Room 1","tag":{"floor1":true},"status":{"offline":false},)"
    R"("link":{"channel":"/~/4"},"lastUpdate":"2026-01-02T03:04:05.006Z","enabled":true,"handle":12,)"
    R"("interface":"LON1","interfaceSpeed":"default","hardwareType":"TP-XF78","programId":"9000010000000000",)"
    R"("uniqueId":"00A1B2C3D4E5","endian":"big","address":{"domain":[{"id":"","subnet":1,"node":2}],"group":[]}},)"
    R"("fb":{"3":{"meta":{"type":"/~/type/fb","label":"Sensor","tag":{},"handle":3,"lastUpdate":""},)"
    R"("dp":{"7":{"dat":{"status":{},"lastUpdate":"","value":20.5},)"
    R"("cfg":{"type":"/~/type/dpCfg","valueType":"SNVT_temp_p","tag":{},"forward":{},"default":null,)"
    R"("lastUpdate":"","direction":"out","handle":7,"length":2,"address":{"index":7},"dynamicType":"static"}}}}}})";

TEST(DocumentRoads, DeviceDocumentFromRequestTextToObjectAndBack) {
    const std::string& body = deviceBody;
    std::unique_ptr<RestRequest> request = requestFromTopic("tesk/request/12", R"({"method":"PUT","msgID":41,"body":)" + body + "}");
    ASSERT_NE(request, nullptr);

    // The path names a whole document, number 12.
    const Uri& uri = request->getUri();
    EXPECT_EQ(uri.toString(), "/~/12");
    EXPECT_TRUE(UriUtils::isWholeDocument(uri));
    EXPECT_EQ(UriUtils::getDocumentId(uri), "12");
    EXPECT_FALSE(UriUtils::isFb(uri));

    // The factory made the class that the body's meta type names, at once.
    const RestRequest& received = *request;
    const tesk::base::JsonSchema* object = received.getBodyAsSchemaObj();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(JsonUtils::getDocumentType(object), tesk::driver::DT_Device);
    const schema::Device* device = dynamic_cast<const schema::Device*>(object);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getMeta().getId(), 12);
    EXPECT_EQ(device->getMeta().getProgramId(), "9000010000000000");
    ASSERT_TRUE(device->hasFb());
    ASSERT_NE(device->getFb().find("3"), device->getFb().end());

    // The way back gives the text that came in.
    Value written;
    device->toJson(written);
    EXPECT_EQ(compact(written), body);
    EXPECT_EQ(request->getBody(), written);
}

TEST(DocumentRoads, DatapointWriteAndTheValueSentOutward) {
    const std::string text = R"({"method":"PUT","url":"/~/12/fb/3/dp/7/dat","reqID":5,"body":{"value":21.5}})";
    std::unique_ptr<Request> incoming(RequestFactory::createRequestFromString(text, RequestFactory::M_UrlFromText, ""));
    RestRequest* request = dynamic_cast<RestRequest*>(incoming.get());
    ASSERT_NE(request, nullptr);

    // The path names the value document of datapoint 7 of function block 3 of document 12.
    const Uri& uri = request->getUri();
    EXPECT_TRUE(UriUtils::isDpDat(uri));
    EXPECT_TRUE(UriUtils::isWholeDpDat(uri));
    EXPECT_FALSE(UriUtils::isDpDatValue(uri));
    EXPECT_EQ(UriUtils::getDocumentId(uri), "12");
    EXPECT_EQ(UriUtils::getFbId(uri), "3");
    EXPECT_EQ(UriUtils::getDpId(uri), "7");

    // The body became a value document.
    const schema::fragment::dp::Dat* written = dynamic_cast<const schema::fragment::dp::Dat*>(request->getBodyAsSchemaObj());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->getValue(), Value(21.5));

    // The bus reports the new value: the datapoint stores it with the time of the update.
    schema::fragment::DeviceDp dp;
    dp.getDat().setValue(written->getValue());
    timespec now{};
    tesk::util::DateTimeUtils::nowRealTime(now);
    const std::string stamp = tesk::util::DateTimeUtils::toIsoTimeString(now, true);
    dp.getDat().setLastUpdate(stamp);

    // ... and sends its "/dat" document outward.
    RestRequest out;
    out.setMethod(RestRequest::PUT);
    Uri datUri(UriUtils::cutToDpId(uri));
    datUri.getParts().push_back(UriUtils::str_dat);
    out.setUri(datUri);
    dp.getDat().toJson(out.getBody());
    out.setHttpStatus(200);
    std::string content, topic;
    ASSERT_TRUE(out.prepare("tesk/event", "tesk/response", content, topic));
    EXPECT_EQ(topic, "tesk/response/12/fb/3/dp/7/dat");
    EXPECT_EQ(content, R"({"method":"PUT","url":"/~/12/fb/3/dp/7/dat","body":{"status":{},"lastUpdate":")" + stamp +
                           R"(","value":21.5},"status":200})");
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << stamp;

    // The peer reads the same value document back from that text.
    Value received;
    ASSERT_TRUE(tesk::json::Converter().convertToJson(content, received));
    std::unique_ptr<tesk::base::JsonSchema> back(JsonUtils::createSchemaObj(datUri, received["body"]));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->equals(dp.getDat()));
}

}  // namespace
