/*
 * Forwards the related-object notifications to the document that subscribed. Both methods resolve
 * the RID again on each call instead of keeping document pointers, so a notification whose
 * subscriber cannot be found is dropped after its debug line.
 */
#include "tesk/driver/RelatedObjectListenerImpl.h"

#include "tesk/base/Logger.h"
#include "tesk/driver/Document.h"

namespace tesk::driver {

using base::Logger;

namespace {
// dynamic_cast gives null both for a null result of find and for an object that is not a Document,
// so callers need a single test.
Document* documentOf(base::Unique::RID rid) { return dynamic_cast<Document*>(base::Unique::find(rid)); }
}  // namespace

void RelatedObjectListenerImpl::onUpdate(base::Unique::RID rid, const std::string& linkPath,
                                         const std::string& linkType, const base::JsonSchema& object) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[RelatedObjectListenerImpl::onUpdate] RID=%lld linkPath='%s' linkType='%s'\n",
                      static_cast<long long>(rid), linkPath.c_str(), linkType.c_str());
    if (Document* document = documentOf(rid)) document->onRelatedObjectUpdate(linkPath, linkType, object);
}

void RelatedObjectListenerImpl::onDelete(base::Unique::RID rid, const std::string& linkPath,
                                         const std::string& linkType) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[RelatedObjectListenerImpl::onDelete] RID=%lld linkPath='%s' linkType='%s'\n",
                      static_cast<long long>(rid), linkPath.c_str(), linkType.c_str());
    if (Document* document = documentOf(rid)) document->onRelatedObjectDelete(linkPath, linkType);
}

}  // namespace tesk::driver
