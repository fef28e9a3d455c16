// Request paths come from peers: parse them, write them back and classify them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tesk/base/Uri.h"
#include "tesk/util/RestUtils.h"
#include "tesk/util/StringUtils.h"
#include "tesk/util/UriUtils.h"

using tesk::base::Uri;
using tesk::util::UriUtils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    Uri uri;
    uri.parse(text);
    // The text form parses back to the same path.
    if (Uri(uri.toString()) != uri) std::abort();
    // Each segment's one-pass unescape agrees with the two replace-all passes.
    for (const std::string& part : uri.getParts()) {
        if (Uri::unescapePart(Uri::escapePart(part)) != part) std::abort();
    }
    std::string ref = text;
    tesk::util::StringUtils::replace(ref, Uri::sSlashEsc, Uri::sSlash);
    tesk::util::StringUtils::replace(ref, Uri::sPercentEsc, Uri::sPercent);
    if (Uri::unescapePart(text) != ref) std::abort();

    size_t sink = 0;
    sink += UriUtils::isWholeDpDatValue(uri) + UriUtils::isDelegateAppDpDatValue(uri) + UriUtils::isWsDpDatValue(uri);
    sink += UriUtils::isWholeCmdArg(uri) + UriUtils::isMetaStatus(uri) + UriUtils::isList(uri);
    sink += UriUtils::getDocumentId(uri).size() + UriUtils::getFbDp(uri).size() + UriUtils::getCmdId(uri).size();
    Uri out;
    sink += UriUtils::cutDocSubPath(uri, "meta/tag", out) + out.getParts().size();
    sink += UriUtils::getSubPath(uri, 3, out);
    UriUtils::clearDelegate(uri);
    sink += uri.escape().size();

    if (tesk::util::RestUtils::decodeUrl(text).size() > text.size()) std::abort();
    return sink == static_cast<size_t>(-1) ? -1 : 0;
}
