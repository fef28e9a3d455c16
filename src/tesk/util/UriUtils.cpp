/*
 * Classifies parsed document paths by comparing segments at fixed positions with fixed words, and
 * extracts ids or builds shorter paths from them. Nearly all tests come down to at(), which reads
 * through seg() and so accepts a path of any length. Longer predicates chain shorter ones, for
 * example datapoint, then its data, then the value; the isWhole group adds an exact segment count
 * to them. The cutting functions work on the segment list directly and write to a new or
 * caller-supplied Uri.
 */
#include "tesk/util/UriUtils.h"

#include <algorithm>
#include <cstddef>

#include "tesk/base/EmptyString.h"

namespace tesk::util {

using base::Uri;

// Each word used in a predicate must stay non-empty, because at() takes an empty word as a match
// and the test would then hold for every path. Code that runs in static initializers of other
// source files cannot count on these strings being constructed yet.
const std::string UriUtils::str_tilde("~");
const std::string UriUtils::str_command("cmd");
const std::string UriUtils::str_command_state("state");
const std::string UriUtils::str_command_service("service");
const std::string UriUtils::str_arg("arg");
const std::string UriUtils::str_result("result");
const std::string UriUtils::str_lastUpdate("lastUpdate");
const std::string UriUtils::str_processingState("processingState");
const std::string UriUtils::str_meta("meta");
const std::string UriUtils::str_meta_id("id");
const std::string UriUtils::str_meta_status("status");
const std::string UriUtils::str_tag("tag");
const std::string UriUtils::str_extension("extension");
const std::string UriUtils::str_delegate("delegate");
const std::string UriUtils::str_fb("fb");
const std::string UriUtils::str_dp("dp");
const std::string UriUtils::str_cp("cp");
const std::string UriUtils::str_dat("dat");
const std::string UriUtils::str_dat_value("value");
const std::string UriUtils::str_cfg("cfg");
const std::string UriUtils::str_rest("rest");
const std::string UriUtils::str_ws("ws");
const std::string UriUtils::str_type("type");
const std::string UriUtils::str_dev("dev");
const std::string UriUtils::str_GET("GET");
const std::string UriUtils::str_PUT("PUT");
const std::string UriUtils::str_POST("POST");
const std::string UriUtils::str_DELETE("DELETE");

// The same object that seg() returns for an absent segment. Comparing addresses with noValue
// therefore tells a missing segment from one that is present but empty.
const std::string& UriUtils::noValue = base::emptyString;

namespace {

inline size_t count(const Uri& uri) { return uri.getParts().size(); }

// The bounds check lets callers ask for a position beyond the end. The result refers into uri, so
// changing its segments can invalidate it.
inline const std::string& seg(const Uri& uri, unsigned int n) {
    const Uri::Parts& parts = uri.getParts();
    return n < parts.size() ? parts[n] : base::emptyString;
}

// Needed where absent and empty must differ, since seg() returns empty text for both.
inline bool has(const Uri& uri, unsigned int n) { return n < count(uri); }

// The one segment test: an empty word always holds.
inline bool at(const Uri& uri, unsigned int n, const std::string& word) {
    return word.empty() || seg(uri, n) == word;
}

inline bool atDpOrCp(const Uri& uri, unsigned int n) {
    return at(uri, n, UriUtils::str_dp) || at(uri, n, UriUtils::str_cp);
}

}  // namespace

// ---- commands ----------------------------------------------------------------------------

bool UriUtils::isCommand(const Uri& uri) { return at(uri, pos_command, str_command); }
// In /~/cmd/7/state/12/arg the document id stands at 2, the kind at 3, the command id at 4 and the
// detail word at 5. State and service share position 3, so a path is at most one of them.
bool UriUtils::isState(const Uri& uri) { return isCommand(uri) && at(uri, pos_command_state, str_command_state); }
bool UriUtils::isService(const Uri& uri) {
    return isCommand(uri) && at(uri, pos_command_service, str_command_service);
}
bool UriUtils::isStateOrService(const Uri& uri) { return isState(uri) || isService(uri); }
// Arg, result, lastUpdate and processingState all stand at position 5, so at most one of these
// four tests holds for a path. Deeper segments are still accepted; isWholeCmdArg and
// isWholeCmdResult exclude them.
bool UriUtils::isCmdArg(const Uri& uri) { return isStateOrService(uri) && at(uri, pos_cmdArg, str_arg); }
bool UriUtils::isCmdResult(const Uri& uri) { return isStateOrService(uri) && at(uri, pos_cmdResult, str_result); }
bool UriUtils::isCmdLastUpdate(const Uri& uri) {
    return isStateOrService(uri) && at(uri, pos_cmdLastUpdate, str_lastUpdate);
}
bool UriUtils::isCmdProcessingState(const Uri& uri) {
    return isStateOrService(uri) && at(uri, pos_processingState, str_processingState);
}

// ---- document fragments ------------------------------------------------------------------

bool UriUtils::isMeta(const Uri& uri) { return at(uri, pos_meta, str_meta); }
bool UriUtils::isMetaId(const Uri& uri) { return isMeta(uri) && at(uri, pos_meta_id, str_meta_id); }
bool UriUtils::isMetaTag(const Uri& uri) { return isMeta(uri) && at(uri, pos_meta_tag, str_tag); }
bool UriUtils::isMetaStatus(const Uri& uri) {
    // /~/7/meta/status has 4 segments and one more makes 5; from 6 on the path no longer counts as
    // status.
    return isMeta(uri) && at(uri, pos_meta_status, str_meta_status) && count(uri) < 6;
}
bool UriUtils::isExtension(const Uri& uri) { return at(uri, pos_extension, str_extension); }

// ---- function blocks ---------------------------------------------------------------------

bool UriUtils::isFb(const Uri& uri) { return at(uri, pos_fb, str_fb); }
// The count is essential: /~/7/fb has no segment 3, which also reads as empty, but its 3 segments
// make it the collection, not the list form /~/7/fb/.
bool UriUtils::isFbList(const Uri& uri) { return isFb(uri) && count(uri) == 4 && seg(uri, pos_fbID).empty(); }
bool UriUtils::isFbMeta(const Uri& uri) { return isFb(uri) && at(uri, pos_fb_meta, str_meta); }
bool UriUtils::isFbMetaTag(const Uri& uri) { return isFbMeta(uri) && at(uri, pos_fb_meta_tag, str_tag); }
bool UriUtils::isFbCmd(const Uri& uri) { return isFb(uri) && at(uri, pos_fb_command, str_command); }
bool UriUtils::isFbCmdService(const Uri& uri) {
    return isFbCmd(uri) && at(uri, pos_fb_cmd_service, str_command_service);
}

// ---- datapoints --------------------------------------------------------------------------

bool UriUtils::isDp(const Uri& uri) { return atDpOrCp(uri, pos_dp); }
bool UriUtils::isCp(const Uri& uri) { return at(uri, pos_dp, str_cp); }
// Asks for "dp" itself instead of calling isDp, which would let a "cp" list through. The list form
// /~/7/fb/3/dp/ has 6 segments, the last one empty.
bool UriUtils::isDpList(const Uri& uri) {
    return at(uri, pos_dp, str_dp) && count(uri) == 6 && seg(uri, pos_dpID).empty();
}
bool UriUtils::isCpList(const Uri& uri) {
    return at(uri, pos_dp, str_cp) && count(uri) == 6 && seg(uri, pos_dpID).empty();
}
bool UriUtils::isDpDat(const Uri& uri) { return isDp(uri) && at(uri, pos_dat, str_dat); }
bool UriUtils::isDpDatValue(const Uri& uri) { return isDpDat(uri) && at(uri, pos_dat_value, str_dat_value); }
bool UriUtils::isDpCfg(const Uri& uri) { return isDp(uri) && at(uri, pos_cfg, str_cfg); }
bool UriUtils::isDpCfgTag(const Uri& uri) { return isDpCfg(uri) && at(uri, pos_cfg_tag, str_tag); }
// The exact count of 8 shuts out deeper paths, so getRestDp returns an id only for a complete
// request such as /~/7/fb/3/rest/5/dat/value.
bool UriUtils::isRestDpRequest(const Uri& uri) {
    return at(uri, pos_rest, str_rest) && at(uri, pos_rest_dat, str_dat) && at(uri, pos_rest_value, str_dat_value) &&
           count(uri) == 8;
}
bool UriUtils::isAppDp(const Uri& uri) { return at(uri, pos_appDp, str_dp); }

// ---- delegates and web services ----------------------------------------------------------

bool UriUtils::isDelegate(const Uri& uri) {
    return at(uri, pos_tilde, str_tilde) && at(uri, pos_delegate, str_delegate);
}
// The inner path starts at segment 3, so its positions shift by that offset. In
// /~/7/delegate/~/9/dp/5/dat/value the word "dp" is at 3 + 2 = 5, "dat" at 3 + 4 = 7 and "value"
// at 3 + 5 = 8.
bool UriUtils::isDelegateAppDp(const Uri& uri) {
    return isDelegate(uri) && atDpOrCp(uri, pos_delegate_offset + pos_appDp);
}
bool UriUtils::isDelegateAppDpDat(const Uri& uri) {
    return isDelegateAppDp(uri) && at(uri, pos_delegate_offset + pos_app_dat, str_dat);
}
bool UriUtils::isDelegateAppDpDatValue(const Uri& uri) {
    return isDelegateAppDpDat(uri) && at(uri, pos_delegate_offset + pos_app_dat_value, str_dat_value);
}

bool UriUtils::isWs(const Uri& uri) { return at(uri, pos_tilde, str_tilde) && at(uri, pos_ws, str_ws); }
// The same shift by 3 applies behind /~/ws/{w}: "fb" is expected at 5 and "dp" at 7. Unlike the
// delegate form, this one does not accept "cp".
bool UriUtils::isWsDp(const Uri& uri) {
    return isWs(uri) && at(uri, pos_ws_offset + pos_fb, str_fb) && at(uri, pos_ws_offset + pos_dp, str_dp);
}
bool UriUtils::isWspDpDat(const Uri& uri) { return isWsDp(uri) && at(uri, pos_ws_offset + pos_dat, str_dat); }
bool UriUtils::isWsDpDatValue(const Uri& uri) {
    return isWspDpDat(uri) && at(uri, pos_ws_offset + pos_dat_value, str_dat_value);
}

// Only the number of segments is tested, not whether the one segment is "~".
bool UriUtils::isPostUri(const Uri& uri) { return count(uri) == 1; }

// ---- whole fragments ---------------------------------------------------------------------

bool UriUtils::isWholeDocument(const Uri& uri) { return count(uri) == (isCommand(uri) ? 3u : 2u); }
bool UriUtils::isWholeMeta(const Uri& uri) { return isMeta(uri) && count(uri) == 3; }
bool UriUtils::isWholeMetaStatus(const Uri& uri) { return isMetaStatus(uri) && count(uri) == 4; }
bool UriUtils::isWholeExtension(const Uri& uri) { return isExtension(uri) && count(uri) == 3; }
bool UriUtils::isWholeFbColl(const Uri& uri) { return isFb(uri) && count(uri) == 3; }
// The id itself is not examined, so the list form /~/7/fb/ also has 4 segments and passes. Where
// the two need different handling, test isFbList first.
bool UriUtils::isWholeFb(const Uri& uri) { return isFb(uri) && count(uri) == 4; }
bool UriUtils::isWholeFbMeta(const Uri& uri) { return isFbMeta(uri) && count(uri) == 5; }
bool UriUtils::isWholeFbCmdService(const Uri& uri) { return isFbCmdService(uri) && count(uri) == 6; }
bool UriUtils::isWholeDpColl(const Uri& uri) { return isDp(uri) && count(uri) == 5; }
// As with isWholeFb, an empty id still counts as a segment, so paths accepted by isDpList or
// isCpList pass here too.
bool UriUtils::isWholeDp(const Uri& uri) { return isDp(uri) && count(uri) == 6; }
bool UriUtils::isWholeDpDat(const Uri& uri) { return isDpDat(uri) && count(uri) == 7; }
bool UriUtils::isWholeDpCfg(const Uri& uri) { return isDpCfg(uri) && count(uri) == 7; }
bool UriUtils::isWholeDpDatValue(const Uri& uri) { return isDpDatValue(uri) && count(uri) == 8; }
bool UriUtils::isWholeState(const Uri& uri) { return isState(uri) && count(uri) == 4; }
bool UriUtils::isWholeService(const Uri& uri) { return isService(uri) && count(uri) == 4; }
bool UriUtils::isWholeStateOrService(const Uri& uri) { return isStateOrService(uri) && count(uri) == 4; }
bool UriUtils::isWholeCmd(const Uri& uri) { return isStateOrService(uri) && count(uri) == 5; }
bool UriUtils::isWholeCmdArg(const Uri& uri) { return isCmdArg(uri) && count(uri) == 6; }
bool UriUtils::isWholeCmdResult(const Uri& uri) { return isCmdResult(uri) && count(uri) == 6; }

// ---- general segment tests and getters ---------------------------------------------------

bool UriUtils::isPart(const Uri& uri, const std::string& word, unsigned int n) { return at(uri, n, word); }

// Widening n before adding 1 keeps the largest unsigned value from wrapping to 0 and matching an
// empty path.
bool UriUtils::isFinal(const Uri& uri, unsigned int n) { return count(uri) == static_cast<size_t>(n) + 1; }

// The emptiness check must come first, as back() on an empty segment list is undefined.
bool UriUtils::isList(const Uri& uri) { return !uri.getParts().empty() && uri.getParts().back().empty(); }

bool UriUtils::isList(const Uri& uri, unsigned int n) { return isFinal(uri, n) && seg(uri, n).empty(); }

const std::string& UriUtils::getPart(const Uri& uri, unsigned int n) { return seg(uri, n); }

const std::string& UriUtils::getPart(const Uri& uri, const std::string& word, unsigned int n) {
    // Testing n > 0 first keeps n - 1 from wrapping around. With the word "fb" and n = 3,
    // /~/7/fb/3 gives "3".
    return (n > 0 && at(uri, n - 1, word) && has(uri, n)) ? seg(uri, n) : noValue;
}

const std::string& UriUtils::getDocumentId(const Uri& uri) {
    // Commands are handled first because their segment 1 is the word "cmd", not an id: /~/cmd/7
    // gives "7" from segment 2.
    if (isCommand(uri)) return seg(uri, pos_docID + 1);
    return at(uri, pos_tilde, str_tilde) ? seg(uri, pos_docID) : noValue;
}

const std::string& UriUtils::getFbId(const Uri& uri) { return isFb(uri) ? seg(uri, pos_fbID) : noValue; }

// The id may belong to a "dp" or a "cp" path, so it does not identify the datapoint by itself;
// getFbDp keeps the kind and the block id with it.
const std::string& UriUtils::getDpId(const Uri& uri) { return isDp(uri) ? seg(uri, pos_dpID) : noValue; }

const std::string& UriUtils::getAppDpId(const Uri& uri) { return isAppDp(uri) ? seg(uri, pos_appDpID) : noValue; }

const std::string& UriUtils::getCmdId(const Uri& uri) {
    return (isService(uri) || at(uri, pos_command_state, str_command_state)) ? seg(uri, pos_cmdID) : noValue;
}

const std::string& UriUtils::getRestDp(const Uri& uri) {
    return isRestDpRequest(uri) ? seg(uri, pos_rest_dpID) : noValue;
}

std::string UriUtils::getFbDp(const Uri& uri) {
    // Without the has() test, the collection /~/7/fb/3/dp would give "3/dp/" with no id. A full
    // path such as /~/7/fb/3/dp/5/dat gives "3/dp/5".
    if (!isDp(uri) || !has(uri, pos_dpID)) return std::string();
    std::string out;
    // The extra 2 covers the two slashes, so the appends need no further allocation.
    out.reserve(seg(uri, pos_fbID).size() + seg(uri, pos_dp).size() + seg(uri, pos_dpID).size() + 2);
    out.append(seg(uri, pos_fbID)).append(1, '/').append(seg(uri, pos_dp)).append(1, '/').append(seg(uri, pos_dpID));
    return out;
}

// ---- cutting and building ----------------------------------------------------------------

Uri UriUtils::cutToAbsolute(const Uri& uri, unsigned int n) {
    Uri out;
    const Uri::Parts& parts = uri.getParts();
    // n is the index of the last segment to keep: cutToFbId uses 3 and turns /~/7/fb/3/dp/5 into
    // the four segments of /~/7/fb/3. A shorter path is copied whole without any error, so check
    // its shape beforehand if the id must be present.
    size_t keep = std::min(parts.size(), static_cast<size_t>(n) + 1);
    out.getParts().assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(keep));
    return out;
}

Uri UriUtils::cutToDocumentId(const Uri& uri) { return cutToAbsolute(uri, pos_docID); }
Uri UriUtils::cutToFbId(const Uri& uri) { return cutToAbsolute(uri, pos_fbID); }
Uri UriUtils::cutToDpId(const Uri& uri) { return cutToAbsolute(uri, pos_dpID); }

bool UriUtils::getSubPath(const Uri& uri, unsigned int n, Uri& out) {
    // out must not be the same object as uri, because it is emptied before the segments of uri are
    // read.
    out.getParts().clear();
    out.setAbsolute(false);
    const Uri::Parts& parts = uri.getParts();
    // Guards the iterator arithmetic below. An n equal to the segment count is valid and gives
    // true with an empty result.
    if (n > parts.size()) return false;
    out.getParts().assign(parts.begin() + n, parts.end());
    return true;
}

bool UriUtils::cutDocSubPath(const Uri& uri, const std::string& subPath, Uri& out) {
    // Cleared before uri is read, so out must be a separate object.
    out.getParts().clear();
    if (!uri.isAbsolute() || uri.isEmpty()) return false;
    Uri sub;
    sub.parse(subPath);
    const Uri::Parts& parts = uri.getParts();
    const Uri::Parts& subParts = sub.getParts();
    // Starts at 2 to skip "~" and the document id. For /~/7/fb/3/dp/5 and the sub-path "fb/3",
    // segments 2 and 3 are compared, then "dp" and "5" are copied to out.
    for (size_t i = 2; i < parts.size(); ++i) {
        if (i - 2 < subParts.size()) {
            // Copying begins only after all segments of subPath have matched, so out is still
            // empty when this returns false.
            if (parts[i] != subParts[i - 2]) return false;
        } else {
            out.getParts().push_back(parts[i]);
        }
    }
    return true;
}

void UriUtils::clearDelegate(Uri& uri) {
    if (!isDelegate(uri)) return;
    Uri::Parts& parts = uri.getParts();
    // isDelegate has matched non-empty words at 0 and 2, so at least three segments exist to
    // erase. /~/7/delegate/~/9/dp/5 becomes ~/9/dp/5. One call strips a single level; a nested
    // delegate needs another.
    parts.erase(parts.begin(), parts.begin() + 3);
}

// driverType and progId must not refer to segments of out, since clear() destroys those before the
// strings are used.
void UriUtils::getTypeRequestByProgId(Uri& out, const std::string& driverType, const std::string& progId) {
    Uri::Parts& parts = out.getParts();
    parts.clear();
    parts.push_back(str_tilde);
    parts.push_back(str_type);
    parts.push_back(str_dev);
    // The query is part of the fourth segment rather than a separate one: "a" and "b" give
    // "a?programId=b&responseFormat=typeName".
    parts.push_back(driverType + "?programId=" + progId + "&responseFormat=typeName");
}

}  // namespace tesk::util
