#pragma once
#include <string>

#include "tesk/base/Uri.h"

namespace tesk::util {

// The shape of the document paths under "/~/": path words, the segment positions at which
// they stand, predicates that classify a parsed path, and getters of ids and sub-paths.
// Comparisons are exact and case-sensitive on the unescaped segments; a segment that a
// rule names but the path lacks counts as the empty string. Predicates and getters
// allocate nothing; getters return references into the given Uri (valid while it lives
// unchanged) or noValue. Static members only; no state, safe from any thread.
class UriUtils {
public:
    UriUtils() = delete;

    // Path words.
    static const std::string str_tilde;            // "~"
    static const std::string str_command;          // "cmd"
    static const std::string str_command_state;    // "state"
    static const std::string str_command_service;  // "service"
    static const std::string str_arg;              // "arg"
    static const std::string str_result;           // "result"
    static const std::string str_lastUpdate;       // "lastUpdate"
    static const std::string str_processingState;  // "processingState"
    static const std::string str_meta;             // "meta"
    static const std::string str_meta_id;          // "id"
    static const std::string str_meta_status;      // "status"
    static const std::string str_tag;              // "tag"
    static const std::string str_extension;        // "extension"
    static const std::string str_delegate;         // "delegate"
    static const std::string str_fb;               // "fb"
    static const std::string str_dp;               // "dp"
    static const std::string str_cp;               // "cp"
    static const std::string str_dat;              // "dat"
    static const std::string str_dat_value;        // "value"
    static const std::string str_cfg;              // "cfg"
    static const std::string str_rest;             // "rest"
    static const std::string str_ws;               // "ws"
    static const std::string str_type;             // "type"
    static const std::string str_dev;              // "dev"
    static const std::string str_GET;              // "GET"
    static const std::string str_PUT;              // "PUT"
    static const std::string str_POST;             // "POST"
    static const std::string str_DELETE;           // "DELETE"

    // What getters return when they find nothing: tesk::base::emptyString.
    static const std::string& noValue;

    // Segment positions.
    static constexpr unsigned int pos_tilde = 0;
    static constexpr unsigned int pos_docID = 1;
    static constexpr unsigned int pos_command = 1;
    static constexpr unsigned int pos_ws = 1;
    static constexpr unsigned int pos_meta = 2;
    static constexpr unsigned int pos_extension = 2;
    static constexpr unsigned int pos_fb = 2;
    static constexpr unsigned int pos_delegate = 2;
    static constexpr unsigned int pos_appDp = 2;
    static constexpr unsigned int pos_meta_id = 3;
    static constexpr unsigned int pos_meta_status = 3;
    static constexpr unsigned int pos_meta_tag = 3;
    static constexpr unsigned int pos_fbID = 3;
    static constexpr unsigned int pos_appDpID = 3;
    static constexpr unsigned int pos_command_state = 3;
    static constexpr unsigned int pos_command_service = 3;
    static constexpr unsigned int pos_delegate_offset = 3;
    static constexpr unsigned int pos_ws_offset = 3;
    static constexpr unsigned int pos_dp = 4;
    static constexpr unsigned int pos_rest = 4;
    static constexpr unsigned int pos_fb_meta = 4;
    static constexpr unsigned int pos_fb_command = 4;
    static constexpr unsigned int pos_app_dat = 4;
    static constexpr unsigned int pos_cmdID = 4;
    static constexpr unsigned int pos_dpID = 5;
    static constexpr unsigned int pos_rest_dpID = 5;
    static constexpr unsigned int pos_fb_meta_tag = 5;
    static constexpr unsigned int pos_fb_cmd_service = 5;
    static constexpr unsigned int pos_app_dat_value = 5;
    static constexpr unsigned int pos_processingState = 5;
    static constexpr unsigned int pos_cmdLastUpdate = 5;
    static constexpr unsigned int pos_cmdArg = 5;
    static constexpr unsigned int pos_cmdResult = 5;
    static constexpr unsigned int pos_dat = 6;
    static constexpr unsigned int pos_cfg = 6;
    static constexpr unsigned int pos_rest_dat = 6;
    static constexpr unsigned int pos_dat_value = 7;
    static constexpr unsigned int pos_cfg_tag = 7;
    static constexpr unsigned int pos_rest_value = 7;

    // Commands: /~/cmd/{doc}/state|service/{cmd}/arg|result|lastUpdate|processingState
    static bool isCommand(const base::Uri& uri);
    static bool isState(const base::Uri& uri);
    static bool isService(const base::Uri& uri);
    static bool isStateOrService(const base::Uri& uri);
    static bool isCmdArg(const base::Uri& uri);
    static bool isCmdResult(const base::Uri& uri);
    static bool isCmdLastUpdate(const base::Uri& uri);
    static bool isCmdProcessingState(const base::Uri& uri);

    // Documents: /~/{doc}/meta/..., /~/{doc}/extension
    static bool isMeta(const base::Uri& uri);
    static bool isMetaId(const base::Uri& uri);
    static bool isMetaTag(const base::Uri& uri);
    // meta/status with at most one segment more.
    static bool isMetaStatus(const base::Uri& uri);
    static bool isExtension(const base::Uri& uri);

    // Function blocks: /~/{doc}/fb/{fb}/...
    static bool isFb(const base::Uri& uri);
    static bool isFbList(const base::Uri& uri);
    static bool isFbMeta(const base::Uri& uri);
    static bool isFbMetaTag(const base::Uri& uri);
    static bool isFbCmd(const base::Uri& uri);
    static bool isFbCmdService(const base::Uri& uri);

    // Datapoints: /~/{doc}/fb/{fb}/dp|cp/{dp}/dat|cfg/...
    static bool isDp(const base::Uri& uri);
    static bool isCp(const base::Uri& uri);
    static bool isDpList(const base::Uri& uri);
    static bool isCpList(const base::Uri& uri);
    static bool isDpDat(const base::Uri& uri);
    static bool isDpDatValue(const base::Uri& uri);
    static bool isDpCfg(const base::Uri& uri);
    static bool isDpCfgTag(const base::Uri& uri);
    // Exactly /~/{doc}/fb/{fb}/rest/{dp}/dat/value.
    static bool isRestDpRequest(const base::Uri& uri);
    // /~/{doc}/dp/...
    static bool isAppDp(const base::Uri& uri);

    // /~/{doc}/delegate/~/{doc}/dp|cp/{dp}/dat/value
    static bool isDelegate(const base::Uri& uri);
    static bool isDelegateAppDp(const base::Uri& uri);
    static bool isDelegateAppDpDat(const base::Uri& uri);
    static bool isDelegateAppDpDatValue(const base::Uri& uri);

    // /~/ws/{w}/~/{doc}/fb/{fb}/dp/{dp}/dat/value
    static bool isWs(const base::Uri& uri);
    static bool isWsDp(const base::Uri& uri);
    static bool isWspDpDat(const base::Uri& uri);
    static bool isWsDpDatValue(const base::Uri& uri);

    // Exactly one segment ("/~").
    static bool isPostUri(const base::Uri& uri);

    // Whole fragments: the condition and an exact segment count.
    static bool isWholeDocument(const base::Uri& uri);  // 3 segments for a command path, else 2
    static bool isWholeMeta(const base::Uri& uri);
    static bool isWholeMetaStatus(const base::Uri& uri);
    static bool isWholeExtension(const base::Uri& uri);
    static bool isWholeFbColl(const base::Uri& uri);
    static bool isWholeFb(const base::Uri& uri);
    static bool isWholeFbMeta(const base::Uri& uri);
    static bool isWholeFbCmdService(const base::Uri& uri);
    static bool isWholeDpColl(const base::Uri& uri);
    static bool isWholeDp(const base::Uri& uri);
    static bool isWholeDpDat(const base::Uri& uri);
    static bool isWholeDpCfg(const base::Uri& uri);
    static bool isWholeDpDatValue(const base::Uri& uri);
    static bool isWholeState(const base::Uri& uri);
    static bool isWholeService(const base::Uri& uri);
    static bool isWholeStateOrService(const base::Uri& uri);
    static bool isWholeCmd(const base::Uri& uri);
    static bool isWholeCmdArg(const base::Uri& uri);
    static bool isWholeCmdResult(const base::Uri& uri);

    // True when word is empty or segment n equals it.
    static bool isPart(const base::Uri& uri, const std::string& word, unsigned int n);
    // Segment n is the last one.
    static bool isFinal(const base::Uri& uri, unsigned int n);
    // The last segment exists and is empty (a trailing "/").
    static bool isList(const base::Uri& uri);
    // Exactly n + 1 segments and segment n is empty.
    static bool isList(const base::Uri& uri, unsigned int n);

    // Segment n, or noValue.
    static const std::string& getPart(const base::Uri& uri, unsigned int n);
    // Segment n when n > 0 and segment n - 1 is word (or word is empty); else noValue.
    static const std::string& getPart(const base::Uri& uri, const std::string& word, unsigned int n);
    // Segment 2 of a command path, else segment 1 under "~"; noValue when absent.
    static const std::string& getDocumentId(const base::Uri& uri);
    static const std::string& getFbId(const base::Uri& uri);
    static const std::string& getDpId(const base::Uri& uri);
    static const std::string& getAppDpId(const base::Uri& uri);
    static const std::string& getCmdId(const base::Uri& uri);
    static const std::string& getRestDp(const base::Uri& uri);

    // "{fb}/dp/{dp}" (or with "cp") of a datapoint path; the empty string when the path
    // is no datapoint path or names no datapoint (a collection such as .../fb/3/dp).
    [[nodiscard]] static std::string getFbDp(const base::Uri& uri);

    // New absolute paths cut after the document, function-block or datapoint id.
    [[nodiscard]] static base::Uri cutToDocumentId(const base::Uri& uri);
    [[nodiscard]] static base::Uri cutToFbId(const base::Uri& uri);
    [[nodiscard]] static base::Uri cutToDpId(const base::Uri& uri);
    // Empties out and makes it relative; false when n exceeds the segment count, else
    // copies segments n to the end into out.
    [[nodiscard]] static bool getSubPath(const base::Uri& uri, unsigned int n, base::Uri& out);
    // Empties the segments of out (keeping its flag); false for a relative or empty uri or
    // when segments from 2 on differ from those of subPath; otherwise appends the segments
    // behind subPath to out.
    [[nodiscard]] static bool cutDocSubPath(const base::Uri& uri, const std::string& subPath, base::Uri& out);
    // Removes "~/{doc}/delegate" in place, leaving the inner path; nothing for other paths.
    static void clearDelegate(base::Uri& uri);
    // Replaces the segments of out by ~, type, dev and
    // driverType + "?programId=" + progId + "&responseFormat=typeName"; the flag stays.
    static void getTypeRequestByProgId(base::Uri& out, const std::string& driverType, const std::string& progId);

private:
    static base::Uri cutToAbsolute(const base::Uri& uri, unsigned int n);
};

}  // namespace tesk::util
