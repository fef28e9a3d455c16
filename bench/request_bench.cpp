// The per-request work of the transports: the factory's reading of a typical datapoint
// value PUT, and the writing of a datapoint PUT with its MQTT topic. Side by side: the bare
// JSON reading of the same text and the JSON writing of the same members as a value tree,
// the floor each step stands on.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/Request.h"
#include "tesk/driver/RequestFactory.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

using tesk::driver::Request;
using tesk::driver::RequestFactory;
using tesk::driver::RestRequest;
using tesk::json::Value;

namespace {

const std::string kDatValuePut =
    R"({"method":"PUT","url":"/~/12/fb/3/dp/7/dat/value","msgID":1042,"reqID":77,)"
    R"("headers":{"tesk-maxage":"60"},"body":21.5})";

void quiet() { tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR); }

void BM_Factory_DatValuePut(benchmark::State& state) {
    quiet();
    for (auto _ : state) {
        std::unique_ptr<Request> r(RequestFactory::createRequestFromString(kDatValuePut, RequestFactory::M_UrlFromText, ""));
        benchmark::DoNotOptimize(r.get());
    }
}
BENCHMARK(BM_Factory_DatValuePut);

void BM_Factory_DatValuePut_UrlFromTopic(benchmark::State& state) {
    quiet();
    const std::string url = "/~/12/fb/3/dp/7/dat/value";
    for (auto _ : state) {
        std::unique_ptr<Request> r(RequestFactory::createRequestFromString(kDatValuePut, RequestFactory::M_UrlFromCaller, url));
        benchmark::DoNotOptimize(r.get());
    }
}
BENCHMARK(BM_Factory_DatValuePut_UrlFromTopic);

void BM_Peer_JsonReadOnly(benchmark::State& state) {
    quiet();
    for (auto _ : state) {
        Value v;
        tesk::json::Parser p(&v);
        benchmark::DoNotOptimize(p.parse(kDatValuePut));
    }
}
BENCHMARK(BM_Peer_JsonReadOnly);

// What the datapoint propagation sends: a PUT of the whole "dat" with status 200.
Value datBody() {
    Value body;
    body["value"] = 21.5;
    body["status"]["offline"] = false;
    body["lastUpdate"] = "2024-05-17T08:30:12.345Z";
    return body;
}

void BM_StringifyPrepare_DatPut(benchmark::State& state) {
    quiet();
    RestRequest r;
    r.setMethod(RestRequest::PUT);
    r.setUri(tesk::base::Uri("/~/12/fb/3/dp/7/dat"));
    r.setBody(datBody());
    r.setHttpStatus(200);
    const std::string eventTopic = "tesk/event", responseTopic = "tesk/response";
    std::string content, topic;
    for (auto _ : state) {
        content.clear();
        topic.clear();
        benchmark::DoNotOptimize(r.prepare(eventTopic, responseTopic, content, topic));
        benchmark::DoNotOptimize(content.data());
    }
    state.counters["bytes"] = static_cast<double>(content.size());
}
BENCHMARK(BM_StringifyPrepare_DatPut);

// The same members copied into a value tree and written by the JSON writer.
void BM_Peer_TreeWrite_DatPut(benchmark::State& state) {
    quiet();
    const Value body = datBody();
    const tesk::base::Uri uri("/~/12/fb/3/dp/7/dat");
    std::string content;
    for (auto _ : state) {
        Value object;
        object["method"] = "PUT";
        object["url"] = uri.toString();
        object["body"] = body;
        object["status"] = 200;
        object.stringify(content, 0);
        benchmark::DoNotOptimize(content.data());
    }
}
BENCHMARK(BM_Peer_TreeWrite_DatPut);

}  // namespace

BENCHMARK_MAIN();
