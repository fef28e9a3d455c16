#pragma once
#include "tesk/driver/DocumentType.h"

namespace tesk::driver {

class Document;
class RestRequest;

// The one GET handling and fragment dispatch that networks, channels and web services share:
// status, meta, meta members and any other member of the configuration go to the document's
// own fragment handlers. Errors leave as thrown error texts (std::string).
class DocumentFragments {
public:
    DocumentFragments() = delete;

    // D + "meta" is answered by the next commit; the document level by its origin copy.
    static void processRestGet(Document& document, RestRequest& request);
    // A PUT of exactly D + "meta" must carry a meta type of metaType (else 400 and "Object
    // has already different type"). prefix: the log prefix, e.g. "[Network::processRestPutFragment]".
    static void processRestPutFragment(Document& document, RestRequest& request, DocumentType metaType,
                                       const char* prefix);
    // deletePrefix logs the status branch, putPrefix the others.
    static void processRestDeleteFragment(Document& document, RestRequest& request, const char* deletePrefix,
                                          const char* putPrefix);
};

}  // namespace tesk::driver
