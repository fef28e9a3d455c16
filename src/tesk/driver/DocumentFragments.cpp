/*
 * Sorts GET, PUT and DELETE requests on a document by their URL and passes each to the matching
 * step of the document. The URL tests run from the special to the general: status, then for PUT
 * the whole meta, then everything outside the meta, and last the remaining meta members. The
 * changes themselves, the update steps and the recording in the origin copy happen in the
 * document's handlers.
 */
#include "tesk/driver/DocumentFragments.h"

#include <string>

#include "tesk/base/Logger.h"
#include "tesk/driver/Document.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/TypeUtil.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using util::UriUtils;

namespace {
void logBranch(const char* prefix, const char* branch) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s %s\n", prefix, branch);
}
}  // namespace

void DocumentFragments::processRestGet(Document& document, RestRequest& request) {
    const base::Uri& uri = request.getUri();
    if (UriUtils::isWholeMeta(uri)) {
        // Nothing is sent here. In Oribel mode propagateChanges sees this flag and sends the meta
        // even if it equals the origin.
        document.setGetRequested(true);
        document.setCfgChanged(true);
    } else if (UriUtils::isWholeDocument(uri)) {
        // Sent at once from the origin copy, so changes not yet propagated do not show.
        document.getImpl().propagateWholeDoc();
    }
}

void DocumentFragments::processRestPutFragment(Document& document, RestRequest& request, DocumentType metaType,
                                               const char* prefix) {
    const base::Uri& uri = request.getUri();
    // Status URLs also lie under the meta, so this test must come before the meta fragment branch.
    if (UriUtils::isMetaStatus(uri)) {
        logBranch(prefix, "status");
        document.processRestPutStatus(request);
    } else if (UriUtils::isWholeMeta(uri)) {
        logBranch(prefix, "meta");
        const RestRequest& constRequest = request;
        // Checked before the handler runs, so a mismatch leaves the document untouched. Without a
        // driver only the thrown text reports it.
        if (TypeUtil::getMetaDocumentType(constRequest.getBody()) != metaType) {
            if (Driver* driver = document.getDriver()) (void)driver->sendRestResponse(uri, 400);
            throw std::string(RestErrors::sDifferentType);
        }
        document.processRestPutMeta(request);
    } else if (!UriUtils::isMeta(uri)) {
        logBranch(prefix, "<<GENERIC>>");
        document.processRest_GenericFragment(request);
    } else {
        logBranch(prefix, "meta fragment");
        document.processRest_MetaFragment(request);
    }
}

void DocumentFragments::processRestDeleteFragment(Document& document, RestRequest& request, const char* deletePrefix,
                                                  const char* putPrefix) {
    const base::Uri& uri = request.getUri();
    if (UriUtils::isMetaStatus(uri)) {
        logBranch(deletePrefix, "status");
        document.processRestDeleteStatus(request);
    } else if (!UriUtils::isMeta(uri)) {
        logBranch(putPrefix, "<<GENERIC>>");
        document.processRest_GenericFragment(request);
    } else {
        logBranch(putPrefix, "meta fragment");
        document.processRest_MetaFragment(request);
    }
}

}  // namespace tesk::driver
