// Feeds arbitrary JSON to the document factory: as a body at each kind of request path, as a
// host, network-interface and interface document, and under the type text the input names
// itself. Whatever the factory makes must copy and compare as itself, and its written form
// must be made again at the same path. deleteChild runs on the input's first-member path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "tesk/base/JsonSchema.h"
#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/TypeUtil.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"
#include "tesk/util/JsonUtils.h"

using tesk::base::JsonSchema;
using tesk::base::Uri;
using tesk::json::Value;
using tesk::util::JsonUtils;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::string textOf(const JsonSchema& object) {
    Value v;
    object.toJson(v);
    return v.stringify(0);
}

void copiesAsItself(const JsonSchema& object) {
    std::unique_ptr<JsonSchema> clone(object.clone());
    check(clone->equals(object));
    check(textOf(*clone) == textOf(object));
}

void atPath(const Uri& path, const Value& source) {
    std::unique_ptr<JsonSchema> made(JsonUtils::createSchemaObj(path, source));
    if (!made) return;
    copiesAsItself(*made);
    Value written;
    made->toJson(written);
    std::unique_ptr<JsonSchema> again(JsonUtils::createSchemaObj(path, written));
    check(again != nullptr);
    (void)JsonUtils::getDocumentType(again.get());
}

void asType(const std::string& type, const Value& source) {
    std::unique_ptr<JsonSchema> made(JsonUtils::createSchemaDoc(type, source));
    if (made) copiesAsItself(*made);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
        return true;
    }();
    (void)quiet;
    Value source;
    tesk::json::Parser parser(&source);
    if (parser.parse(std::string(reinterpret_cast<const char*>(data), size)) != tesk::json::Parser::PS_Success)
        return 0;

    static const char* const paths[] = {"/~/12",           "/~/cmd/12",           "/~/12/fb/3/dp/7/dat",
                                        "/~/12/fb/3/dp/7", "/~/12/fb/3",          "/~/cmd/12/state/5",
                                        "/~/12/meta",      "/~/12/fb/3/dp/7/dat/value"};
    for (const char* path : paths) atPath(Uri(path), source);
    for (const char* type : {"/~/type/host", "/~/type/niface", "/~/type/iface"}) asType(type, source);
    asType(tesk::driver::TypeUtil::getMetaType(source), source);

    Value tree(source);
    (void)JsonUtils::deleteChild(tree, JsonUtils::objectToPath(source));
    (void)JsonUtils::deleteChild(tree, Uri("0"));
    return 0;
}
