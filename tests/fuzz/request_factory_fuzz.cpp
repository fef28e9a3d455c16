// Feeds arbitrary bytes to the request factory in both URL modes. The factory must never
// crash or throw; a request comes only from a JSON object; every request it builds writes a
// wire text that the factory reads back, and after that first round the text is stable.
// Topics and log texts are built for every request as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "tesk/base/Logger.h"
#include "tesk/driver/Request.h"
#include "tesk/driver/RequestFactory.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"
#include "tesk/util/Redact.h"

using tesk::driver::Request;
using tesk::driver::RequestFactory;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::unique_ptr<Request> build(const std::string& text, RequestFactory::Mode mode) {
    return std::unique_ptr<Request>(RequestFactory::createRequestFromString(text, mode, "/~/12/fb/3/dp/7/dat"));
}

bool readsAsObject(const std::string& text) {
    tesk::json::Value value;
    tesk::json::Parser parser(&value);
    return parser.parse(text) == tesk::json::Parser::PS_Success && value.isObject();
}

void exercise(Request& request) {
    std::string content, topic;
    if (request.prepare("p/event", "p/response", content, topic)) check(content == request.toString());
    const std::string logText = request.toLogString();
    check(!logText.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)tesk::util::Redact::text(text);
    const bool isObject = readsAsObject(text);

    for (RequestFactory::Mode mode : {RequestFactory::M_UrlFromText, RequestFactory::M_UrlFromCaller}) {
        std::unique_ptr<Request> first = build(text, mode);
        check(first == nullptr || isObject);
        if (!first) continue;
        exercise(*first);

        const std::string once = first->toString();
        std::unique_ptr<Request> second = build(once, RequestFactory::M_UrlFromText);
        check(second != nullptr);
        // A log line shows what the wire text shows once read back and masked, however it is made.
        check(second->toLogString() == tesk::util::Redact::text(second->toString()));
        const std::string twice = second->toString();
        std::unique_ptr<Request> third = build(twice, RequestFactory::M_UrlFromText);
        check(third != nullptr && third->toString() == twice);
    }
    return 0;
}
