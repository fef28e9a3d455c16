// The fragment handlers of every document: status, meta, meta members and any other member
// of the configuration. Each wraps its change in beforeUpdate and afterUpdate and records it
// in the origin copy, so that what came from the platform is not sent back.
#include <memory>
#include <string>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Document.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/util/Redact.h"
#include "tesk/util/SchemaUtil.h"
#include "tesk/util/StringUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using util::UriUtils;

namespace {

const std::string s_id = "id";
// Position handed to UriUtils::getPart to read the flag name when the URL addresses a single flag.
constexpr unsigned int pos_statusName = 4;

const json::Value& bodyOf(const RestRequest& request) { return request.getBody(); }

// Being noreturn, it lets callers use _cfg freely after their null test. A null debugLine, as the
// two status handlers pass, skips the log; the text is thrown either way.
[[noreturn]] void noConfig(const char* debugLine) {
    if (debugLine != nullptr && Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s", debugLine);
    throw std::string(RestErrors::sNoConfig);
}

}  // namespace

void Document::processRestPutStatus(RestRequest& request) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Document::processRestPutStatus]\n");
    beforeUpdate();
    setCfgChanged(true);
    if (!_cfg) noConfig(nullptr);
    schema::Object::Meta::StatusMap& status = _cfg->getMeta().getStatus();
    const base::Uri& uri = request.getUri();
    if (UriUtils::isWholeMetaStatus(uri)) {
        base::JsonParsingStack stack;
        // Emptied first so that flags the body leaves out do not survive: with a and b set, a body
        // naming only b leaves only b.
        status.clear();
        (void)status.fromJson(bodyOf(request), stack);
    } else {
        // The flag is set whatever the body says.
        util::SchemaUtil::setStatus(status, UriUtils::getPart(uri, pos_statusName), true);
    }
    // Once an origin exists, only the status is recorded, so other unsent differences in the meta
    // are still found by propagateChanges. It runs before afterUpdate, so a status that the update
    // hooks change differs from the origin again and can be sent.
    _impl->applyStatusChangesToOrigin();
    afterUpdate();
}

void Document::processRestDeleteStatus(RestRequest& request) {
    beforeUpdate();
    setCfgChanged(true);
    if (!_cfg) noConfig(nullptr);
    schema::Object::Meta::StatusMap& status = _cfg->getMeta().getStatus();
    const base::Uri& uri = request.getUri();
    if (UriUtils::isWholeMetaStatus(uri))
        status.clear();
    else
        util::SchemaUtil::setStatus(status, UriUtils::getPart(uri, pos_statusName), false);
    _impl->applyStatusChangesToOrigin();
    afterUpdate();
}

void Document::processRestPutMeta(RestRequest& request) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Document::processRestPutMeta]\n");
    setCfgChanged(true);
    if (!_cfg) noConfig("[Document::processRestPutMeta] invalid document (no schema::Object)\n");
    // In Oribel mode this flag makes DocumentImpl::propagateChanges answer with the meta even when
    // it equals the origin, provided the driver is initialized.
    setPutResponse(true);
    beforeUpdate();
    const json::Value& body = bodyOf(request);
    const json::Value* id = body.findProperty(s_id);
    // Announced before the meta is overwritten, so getId still gives the old id when the call
    // begins. A body without an integer id announces nothing.
    if (id != nullptr && id->isInteger() && _driver != nullptr) (void)_driver->processIdChange(id->asInt32(), *this);
    schema::Object::Meta& meta = _cfg->getMeta();
    meta.clear();
    base::JsonParsingStack stack;
    if (!meta.fromJson(body, stack) && _cfgOld) {
        // A meta block that cannot be read leaves the document as it was.
        const schema::Object::Meta& previous = _cfgOld->getMeta();
        // The new id may already have been announced above, so the driver is first led back to the
        // previous one, again before the meta changes.
        if (_driver != nullptr) (void)_driver->processIdChange(previous.getId(), *this);
        setCfgChanged(true);
        meta.assign(previous);
    }
    // A meta left with id -1 takes the document id from the URL, so the text 12 there becomes the
    // number 12.
    if (meta.getId() == -1) meta.setId(util::StringUtils::toInt32(UriUtils::getDocumentId(request.getUri())));
    _impl->applyMetaChangesToOrigin();
    afterUpdate();
}

// Serves PUT and DELETE alike; applyRestRequest tells them apart by the request's method.
void Document::processRest_MetaFragment(RestRequest& request) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Document::processRest_MetaFagment]\n");
    setCfgChanged(true);
    if (!_cfg) noConfig("[Document::processRest_MetaFagment] invalid document (no schema::Object)\n");
    setPutResponse(true);
    beforeUpdate();
    const base::Uri& uri = request.getUri();
    // Only a PUT names a new id; a DELETE carries none.
    if (UriUtils::isMetaId(uri) && request.getMethod() == RestRequest::PUT && _driver != nullptr)
        (void)_driver->processIdChange(bodyOf(request).asInt32(), *this);
    schema::Object::Meta& meta = _cfg->getMeta();
    DocumentImpl::applyRestRequest(meta, UriUtils::str_meta, request);
    if (UriUtils::isMetaTag(uri)) util::SchemaUtil::reduceEmptyTags(meta.getTag());
    _impl->applyMetaChangesToOrigin();
    afterUpdate();
}

void Document::processRest_GenericFragment(RestRequest& request) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Document::processRest_GenericFragment]\n");
    setCfgChanged(true);
    if (!_cfg) noConfig("[Document::processRest_GenericFragment] invalid document (no schema::Object)\n");
    beforeUpdate();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Document::processRest_GenericFragment]>>%s<<\n",
                      util::Redact::toString(request.getUri().toString(), bodyOf(request)).c_str());
    // The empty prefix makes the path relative to the whole configuration instead of its meta
    // block.
    DocumentImpl::applyRestRequest(*_cfg, std::string(), request);
    // The fragment may lie in any member outside the meta, so the whole configuration becomes the
    // new origin, not one block as in the other handlers.
    _impl->resetOrigin();
    afterUpdate();
}

}  // namespace tesk::driver
