// Related objects: the platform's documents that the driver's documents link to, kept in the
// related-object table, and what the driver answers about them.
#include "tesk/base/JsonSchema.h"
#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/Driver.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using util::UriUtils;

namespace {

const std::string s_id = "id";

void writeMember(json::Value& out, const std::string& url, const base::JsonSchema* object) {
    json::Value& member = out[url];
    if (object != nullptr) object->toJson(member);
}

}  // namespace

// Link rewriting after an id change comes with the related objects' handling.
void Driver::updateObjectLinkUri(const base::Uri&, const base::Uri&) {}
void Driver::checkObjectLinkForPreviousChanges(Document&) {}

void Driver::getRelated(schema::fragment::Cmd& cmd) const {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::getRelated]\n");
    auto* result = new json::Value(json::JT_Object);
    cmd.setResult(result);
    std::string id;
    auto it = cmd.getArg().find(s_id);
    if (it != cmd.getArg().end()) id = it->second.isString() ? it->second.asString() : it->second.stringify(0);
    if (id.empty())
        getAllRelated(*result);
    else if (id[0] == '/')
        getRelatedByUrl(*result, id);
    else
        getAllRelatedById(*result, id);
}

void Driver::getAllRelated(json::Value& out) const {
    if (out.isNull()) out.switchType(json::JT_Object);
    for (const auto& entry : getRelatedObjectCache())
        if (entry.second != nullptr) writeMember(out, entry.first, entry.second);
}

void Driver::getAllRelatedById(json::Value& out, const std::string& docId) const {
    if (out.isNull()) out.switchType(json::JT_Object);
    for (const auto& entry : getRelatedObjectCache())
        if (UriUtils::getDocumentId(base::Uri(entry.first)) == docId) writeMember(out, entry.first, entry.second);
}

void Driver::getRelatedByUrl(json::Value& out, const std::string& url) const {
    if (out.isNull()) out.switchType(json::JT_Object);
    const RelatedObjectTable::Cache& cache = getRelatedObjectCache();
    auto cached = cache.find(url);
    if (cached != cache.end() && cached->second != nullptr) writeMember(out, cached->first, cached->second);
}

}  // namespace tesk::driver
