/*
 * Checks how UriUtils classifies, reads and cuts the paths of Uri objects. One table of paths is
 * run against a second table of predicates, so a row states what accepts its path and, by
 * omission, what rejects it. The remaining tests pin down the id getters, which return references,
 * and the functions that shorten or rewrite a Uri. Segments are counted from 0: in "/~/12/fb/3"
 * the tilde is segment 0, the document id segment 1 and the fb id segment 3.
 */
#include "tesk/util/UriUtils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using tesk::base::Uri;
using tesk::util::UriUtils;

namespace {

struct Predicate {
    const char* name;
    bool (*test)(const Uri&);
};

// The stringised name and the address come from one token, so the name a table row must use cannot
// drift from the function it selects.
#define PRED(p) {#p, &UriUtils::p}
// A predicate missing here is checked for no path at all. isList gets a lambda because it can also
// be called with a segment index, and the lambda fixes the one-argument call to the pointer's
// signature.
const Predicate kPredicates[] = {
    PRED(isCommand), PRED(isState), PRED(isService), PRED(isStateOrService), PRED(isCmdArg), PRED(isCmdResult),
    PRED(isCmdLastUpdate), PRED(isCmdProcessingState), PRED(isMeta), PRED(isMetaId), PRED(isMetaTag),
    PRED(isMetaStatus), PRED(isExtension), PRED(isFb), PRED(isFbList), PRED(isFbMeta), PRED(isFbMetaTag),
    PRED(isFbCmd), PRED(isFbCmdService), PRED(isDp), PRED(isCp), PRED(isDpList), PRED(isCpList), PRED(isDpDat),
    PRED(isDpDatValue), PRED(isDpCfg), PRED(isDpCfgTag), PRED(isRestDpRequest), PRED(isAppDp), PRED(isDelegate),
    PRED(isDelegateAppDp), PRED(isDelegateAppDpDat), PRED(isDelegateAppDpDatValue), PRED(isWs), PRED(isWsDp),
    PRED(isWspDpDat), PRED(isWsDpDatValue), PRED(isPostUri), PRED(isWholeDocument), PRED(isWholeMeta),
    PRED(isWholeMetaStatus), PRED(isWholeExtension), PRED(isWholeFbColl), PRED(isWholeFb), PRED(isWholeFbMeta),
    PRED(isWholeFbCmdService), PRED(isWholeDpColl), PRED(isWholeDp), PRED(isWholeDpDat), PRED(isWholeDpCfg),
    PRED(isWholeDpDatValue), PRED(isWholeState), PRED(isWholeService), PRED(isWholeStateOrService),
    PRED(isWholeCmd), PRED(isWholeCmdArg), PRED(isWholeCmdResult),
    {"isList", [](const Uri& u) { return UriUtils::isList(u); }},
};
#undef PRED

// Each path with the complete set of predicates that accept it; every other predicate
// must reject it.
struct GrammarCase {
    // Becomes the last part of the generated test name, where GoogleTest wants unique names of
    // letters, digits and underscores.
    const char* name;
    const char* path;
    std::set<std::string> accepted;
};

// A trailing slash adds an empty last segment that stands where an id would: "/~/12/fb/" has
// segments ~, 12, fb and an empty one, so isWholeFb accepts it as it does "/~/12/fb/3", and
// isFbList and isList accept it besides. The isWhole predicates also look at where the path ends,
// so "/~/12/fb/3/meta/tag/x" still passes isFbMeta but no longer isWholeFbMeta.
const GrammarCase kGrammar[] = {
    // The rows of the grammar.
    {"Root", "/~", {"isPostUri"}},
    {"Document", "/~/12", {"isWholeDocument"}},
    {"Meta", "/~/12/meta", {"isMeta", "isWholeMeta"}},
    {"MetaId", "/~/12/meta/id", {"isMeta", "isMetaId"}},
    {"MetaStatus", "/~/12/meta/status", {"isMeta", "isMetaStatus", "isWholeMetaStatus"}},
    {"MetaStatusOneMore", "/~/12/meta/status/offline", {"isMeta", "isMetaStatus"}},
    {"MetaTag", "/~/12/meta/tag/floor1", {"isMeta", "isMetaTag"}},
    {"Extension", "/~/12/extension", {"isExtension", "isWholeExtension"}},
    {"FbCollection", "/~/12/fb", {"isFb", "isWholeFbColl"}},
    {"FbList", "/~/12/fb/", {"isFb", "isFbList", "isWholeFb", "isList"}},
    {"Fb", "/~/12/fb/3", {"isFb", "isWholeFb"}},
    {"FbMeta", "/~/12/fb/3/meta", {"isFb", "isFbMeta", "isWholeFbMeta"}},
    {"FbMetaTag", "/~/12/fb/3/meta/tag/x", {"isFb", "isFbMeta", "isFbMetaTag"}},
    {"FbCmdService", "/~/12/fb/3/cmd/service", {"isFb", "isFbCmd", "isFbCmdService", "isWholeFbCmdService"}},
    {"DpCollection", "/~/12/fb/3/dp", {"isFb", "isDp", "isWholeDpColl"}},
    {"DpList", "/~/12/fb/3/dp/", {"isFb", "isDp", "isDpList", "isWholeDp", "isList"}},
    {"CpList", "/~/12/fb/3/cp/", {"isFb", "isDp", "isCp", "isCpList", "isWholeDp", "isList"}},
    {"Dp", "/~/12/fb/3/dp/7", {"isFb", "isDp", "isWholeDp"}},
    {"Cp", "/~/12/fb/3/cp/7", {"isFb", "isDp", "isCp", "isWholeDp"}},
    {"DpDat", "/~/12/fb/3/dp/7/dat", {"isFb", "isDp", "isDpDat", "isWholeDpDat"}},
    {"DpDatValue", "/~/12/fb/3/dp/7/dat/value", {"isFb", "isDp", "isDpDat", "isDpDatValue", "isWholeDpDatValue"}},
    {"CpDatValue", "/~/12/fb/3/cp/7/dat/value",
     {"isFb", "isDp", "isCp", "isDpDat", "isDpDatValue", "isWholeDpDatValue"}},
    {"DpCfg", "/~/12/fb/3/dp/7/cfg", {"isFb", "isDp", "isDpCfg", "isWholeDpCfg"}},
    {"DpCfgTag", "/~/12/fb/3/dp/7/cfg/tag/x", {"isFb", "isDp", "isDpCfg", "isDpCfgTag"}},
    {"RestDp", "/~/12/fb/3/rest/7/dat/value", {"isFb", "isRestDpRequest"}},
    {"AppDp", "/~/12/dp/7/dat/value", {"isAppDp"}},
    {"DelegateDp", "/~/12/delegate/~/40/dp/7/dat/value",
     {"isDelegate", "isDelegateAppDp", "isDelegateAppDpDat", "isDelegateAppDpDatValue"}},
    {"DelegateCp", "/~/12/delegate/~/40/cp/7/dat/value",
     {"isDelegate", "isDelegateAppDp", "isDelegateAppDpDat", "isDelegateAppDpDatValue"}},
    {"WsDp", "/~/ws/9/~/12/fb/3/dp/7/dat/value", {"isWs", "isWsDp", "isWspDpDat", "isWsDpDatValue"}},
    {"Command", "/~/cmd/12", {"isCommand", "isWholeDocument"}},
    {"State", "/~/cmd/12/state",
     {"isCommand", "isState", "isStateOrService", "isWholeState", "isWholeStateOrService"}},
    {"Service", "/~/cmd/12/service",
     {"isCommand", "isService", "isStateOrService", "isWholeService", "isWholeStateOrService"}},
    {"StateCmd", "/~/cmd/12/state/5", {"isCommand", "isState", "isStateOrService", "isWholeCmd"}},
    {"ServiceCmd", "/~/cmd/12/service/5", {"isCommand", "isService", "isStateOrService", "isWholeCmd"}},
    {"CmdArg", "/~/cmd/12/state/5/arg", {"isCommand", "isState", "isStateOrService", "isCmdArg", "isWholeCmdArg"}},
    {"ServiceArg", "/~/cmd/12/service/5/arg",
     {"isCommand", "isService", "isStateOrService", "isCmdArg", "isWholeCmdArg"}},
    {"CmdResult", "/~/cmd/12/service/5/result",
     {"isCommand", "isService", "isStateOrService", "isCmdResult", "isWholeCmdResult"}},
    {"CmdLastUpdate", "/~/cmd/12/state/5/lastUpdate", {"isCommand", "isState", "isStateOrService", "isCmdLastUpdate"}},
    {"CmdProcessingState", "/~/cmd/12/state/5/processingState",
     {"isCommand", "isState", "isStateOrService", "isCmdProcessingState"}},

    // Near misses.
    {"EmptyPath", "", {}},
    {"SlashOnly", "/", {"isPostUri", "isList"}},
    {"DocumentWithTrailingSlash", "/~/12/", {"isList"}},
    {"CommandWithoutDocument", "/~/cmd", {"isCommand"}},
    {"MetaStatusTwoMore", "/~/12/meta/status/x/y", {"isMeta"}},
    {"MetaCaseMatters", "/~/12/Meta", {}},
    {"FbCaseMatters", "/~/12/Fb/3", {}},
    {"EscapedSlashIsOneSegment", "/~/12/fb%2F3/dp/7", {}},
    {"EscapedWordNeverMatches", "/~/12/f%62/3", {}},
    {"FirstSegmentNotExamined", "/x/12/fb/3", {"isFb", "isWholeFb"}},
    {"RelativeSameAsAbsolute", "~/12/fb/3", {"isFb", "isWholeFb"}},
    {"DpDatValueOneMore", "/~/12/fb/3/dp/7/dat/value/x", {"isFb", "isDp", "isDpDat", "isDpDatValue"}},
    {"RestDpOneMore", "/~/12/fb/3/rest/7/dat/value/x", {"isFb"}},
    {"RestDpOneLess", "/~/12/fb/3/rest/7/dat", {"isFb"}},
    {"AppDpIsNoFbDp", "/~/12/dp/7", {"isAppDp"}},
    {"DelegateNeedsTilde", "/x/12/delegate/~/40/dp/7/dat/value", {}},
    {"WsNeedsTilde", "/x/ws/9/~/12/fb/3/dp/7/dat/value", {}},
    {"WsWithCpIsNoWsDp", "/~/ws/9/~/12/fb/3/cp/7/dat/value", {"isWs"}},
    {"CmdUnderFbIsNoCommand", "/~/12/fb/3/cmd", {"isFb", "isFbCmd"}},
    {"StateWithoutCmd", "/~/12/x/state/5", {}},
    {"CmdUnknownFragment", "/~/cmd/12/other/5/arg", {"isCommand"}},
};

void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.path; }

class UriGrammar : public testing::TestWithParam<GrammarCase> {};

TEST_P(UriGrammar, ExactlyTheListedPredicatesAccept) {
    const GrammarCase& c = GetParam();
    const Uri uri(c.path);
    for (const Predicate& p : kPredicates) {
        bool expected = c.accepted.count(p.name) > 0;
        EXPECT_EQ(p.test(uri), expected) << c.path << " " << p.name;
    }
    // Guard against a misspelt name in the table.
    for (const std::string& name : c.accepted) {
        // The loop above only looks up names from kPredicates, so a name that matches none of them
        // would never be compared. This search fails for such a name and prints it.
        bool known = false;
        for (const Predicate& p : kPredicates) known = known || name == p.name;
        EXPECT_TRUE(known) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UriGrammar, testing::ValuesIn(kGrammar),
                         [](const testing::TestParamInfo<GrammarCase>& i) { return std::string(i.param.name); });

// The rows below are positional, so the order of these fields is the order of the columns. An
// empty string means the path holds no such id.
struct IdCase {
    const char* path;
    const char* doc;
    const char* fb;
    const char* dp;
    const char* appDp;
    const char* cmd;
    const char* restDp;
    // The segments from the fb id to the dp id joined by slashes, with the dp or cp keyword kept,
    // as in "3/cp/7".
    const char* fbDp;
};

TEST(UriUtils, IdGetters) {
    // After cmd the document id moves one segment to the right, so "/~/cmd/12" gives 12. The
    // getters apply their own conditions: "/x/12/fb/3" has no leading tilde and yields no document
    // id, yet still yields the fb id 3.
    const IdCase cases[] = {
        {"/~/12/fb/3/dp/7/dat", "12", "3", "7", "", "", "", "3/dp/7"},
        {"/~/12/fb/3/cp/7/dat/value", "12", "3", "7", "", "", "", "3/cp/7"},
        {"/~/12/fb/3/dp", "12", "3", "", "", "", "", ""},  // collection: no datapoint named
        {"/~/12/fb/3/dp/", "12", "3", "", "", "", "", "3/dp/"},
        {"/~/12/fb/", "12", "", "", "", "", "", ""},
        {"/~/12/fb/3/rest/7/dat/value", "12", "3", "", "", "", "7", ""},
        {"/~/12/fb/3/rest/7/dat/value/x", "12", "3", "", "", "", "", ""},
        {"/~/12/dp/7/dat/value", "12", "", "", "7", "", "", ""},
        {"/~/cmd/12", "12", "", "", "", "", "", ""},
        {"/~/cmd", "", "", "", "", "", "", ""},
        {"/~/cmd/12/state/5/arg", "12", "", "", "", "5", "", ""},
        {"/~/cmd/12/service/5", "12", "", "", "", "5", "", ""},
        {"/~/cmd/12/state", "12", "", "", "", "", "", ""},
        {"/x/12/fb/3", "", "3", "", "", "", "", ""},
        {"/~", "", "", "", "", "", "", ""},
        {"", "", "", "", "", "", "", ""},
    };
    for (const IdCase& c : cases) {
        const Uri uri(c.path);
        SCOPED_TRACE(c.path);
        EXPECT_EQ(UriUtils::getDocumentId(uri), c.doc);
        EXPECT_EQ(UriUtils::getFbId(uri), c.fb);
        EXPECT_EQ(UriUtils::getDpId(uri), c.dp);
        EXPECT_EQ(UriUtils::getAppDpId(uri), c.appDp);
        EXPECT_EQ(UriUtils::getCmdId(uri), c.cmd);
        EXPECT_EQ(UriUtils::getRestDp(uri), c.restDp);
        EXPECT_EQ(UriUtils::getFbDp(uri), c.fbDp);
    }
}

// Compares addresses and not text, because the getters hand out references: a result that points
// into the Uri is valid only while that Uri and its parts live unchanged.
TEST(UriUtils, GettersReferIntoTheUriOrNoValue) {
    const Uri uri("/~/12/fb/3");
    EXPECT_EQ(&UriUtils::getFbId(uri), &uri.getParts()[3]);
    EXPECT_EQ(&UriUtils::getDocumentId(uri), &uri.getParts()[1]);
    // A missing id and an index past the four segments both lead to the one shared noValue object,
    // so the reference is valid even when there is nothing to return.
    EXPECT_EQ(&UriUtils::getDpId(uri), &UriUtils::noValue);
    EXPECT_EQ(&UriUtils::getPart(uri, 9), &UriUtils::noValue);
}

TEST(UriUtils, GeneralSegmentTests) {
    const Uri uri("/~/12/fb/3");
    // The word is compared with the segment before the index: segment 2 is fb, so segment 3 is
    // returned. Index 0 has no segment before it and gives an empty string, as does a word that
    // differs.
    EXPECT_EQ(UriUtils::getPart(uri, "fb", 3), "3");
    EXPECT_EQ(UriUtils::getPart(uri, "fb", 0), "");
    EXPECT_EQ(UriUtils::getPart(uri, "meta", 3), "");
    EXPECT_EQ(UriUtils::getPart(uri, "3", 4), "");  // segment 4 missing
    // An empty word switches the comparison off, so segment 2 comes back whatever precedes it.
    EXPECT_EQ(UriUtils::getPart(uri, "", 2), "fb");
    EXPECT_EQ(UriUtils::getPart(uri, 1), "12");
    EXPECT_EQ(UriUtils::getPart(uri, 4), "");

    // Here the word is compared with the segment at the index itself. The empty word matches even
    // at index 9, past the end, whereas "x" there does not.
    EXPECT_TRUE(UriUtils::isPart(uri, "", 9));
    EXPECT_TRUE(UriUtils::isPart(uri, "fb", 2));
    EXPECT_FALSE(UriUtils::isPart(uri, "fb", 3));
    EXPECT_FALSE(UriUtils::isPart(uri, "x", 9));

    EXPECT_TRUE(UriUtils::isFinal(uri, 3));
    EXPECT_FALSE(UriUtils::isFinal(uri, 2));
    EXPECT_TRUE(UriUtils::isList(Uri("/~/12/fb/"), 3));
    EXPECT_FALSE(UriUtils::isList(Uri("/~/12/fb/"), 2));
    EXPECT_FALSE(UriUtils::isList(Uri("/~/12/fb//x"), 3));  // empty, but not last
}

// Each cut keeps a number of leading segments: for this path 2 up to the document id, 4 up to the
// fb id and 6 up to the dp id. A shorter path comes back whole.
TEST(UriUtils, CutToIds) {
    const Uri dp("/~/12/fb/3/dp/7/dat/value");
    EXPECT_EQ(UriUtils::cutToDocumentId(dp).toString(), "/~/12");
    EXPECT_EQ(UriUtils::cutToFbId(dp).toString(), "/~/12/fb/3");
    EXPECT_EQ(UriUtils::cutToDpId(dp).toString(), "/~/12/fb/3/dp/7");
    EXPECT_EQ(UriUtils::cutToDpId(Uri("/~/12")).toString(), "/~/12");
    EXPECT_EQ(UriUtils::cutToDocumentId(Uri("~/12/fb")).toString(), "/~/12");  // always absolute
}

TEST(UriUtils, GetSubPath) {
    const Uri uri("/~/12/fb/3");
    Uri out("/old/content");
    EXPECT_TRUE(UriUtils::getSubPath(uri, 2, out));
    EXPECT_EQ(out.toString(), "fb/3");
    // Index 4 equals the number of segments, which is still a valid start and leaves an empty
    // rest. Index 5 lies beyond it and is refused.
    EXPECT_TRUE(UriUtils::getSubPath(uri, 4, out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(out.isAbsolute());
    // Puts content and the absolute flag back into out, so the checks after the refused call show
    // that it clears both.
    out.parse("/old");
    EXPECT_FALSE(UriUtils::getSubPath(uri, 5, out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(out.isAbsolute());
}

// The sub-path is matched segment by segment after the document id, and out receives what follows
// the match. For "/~/12/dp/7/dat/value" and "dp/7" that is "dat/value".
TEST(UriUtils, CutDocSubPath) {
    const struct {
        const char* path;
        const char* sub;
        bool ok;
        const char* rest;
    } cases[] = {
        {"/~/12/dp/7/dat/value", "dp/7", true, "dat/value"},
        {"/~/12/dp/7/dat/value", "/dp/7", true, "dat/value"},
        {"/~/12/dp/7/dat/value", "dp/8", false, ""},
        {"/~/12/dp", "dp/7", true, ""},  // a longer sub-path matches as far as the path goes
        {"/~/12/meta/tag/x", "", true, "meta/tag/x"},
        {"/~/12/meta%2Ftag", "meta", false, ""},
        {"~/12/dp/7", "dp", false, ""},  // relative
        {"", "dp", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " - " + c.sub);
        Uri out;
        // Starts out with a known flag and a leftover segment, so a call that appended to out, or
        // left it untouched on failure, would show up in the text.
        out.setAbsolute(false);
        out.getParts() = {"stale"};
        EXPECT_EQ(UriUtils::cutDocSubPath(Uri(c.path), c.sub, out), c.ok);
        EXPECT_FALSE(out.isAbsolute());  // the flag of out is left alone
        EXPECT_EQ(out.toString(), c.rest);
    }
}

// Drops the first three segments (~, 12, delegate) in place, so the inner path starts at its own
// tilde. A Uri without a delegate is left as it was.
TEST(UriUtils, ClearDelegateLeavesInnerPath) {
    Uri uri("/~/12/delegate/~/40/dp/7/dat/value");
    UriUtils::clearDelegate(uri);
    EXPECT_EQ(uri.getParts(), (Uri::Parts{"~", "40", "dp", "7", "dat", "value"}));
    EXPECT_TRUE(uri.isAbsolute());

    Uri other("/~/12/fb/3");
    UriUtils::clearDelegate(other);
    EXPECT_EQ(other.toString(), "/~/12/fb/3");
}

TEST(UriUtils, TypeRequestByProgId) {
    // Starts with five segments, one more than the result has, so a leftover tail would be
    // noticed.
    Uri out("/~/something/else/entirely/x");
    UriUtils::getTypeRequestByProgId(out, "LON", "8001030000000000");
    // The four are ~, type, dev and LON. The program id and response format belong to the query,
    // which toString appends.
    EXPECT_EQ(out.getParts().size(), 4u);
    EXPECT_EQ(out.toString(), "/~/type/dev/LON?programId=8001030000000000&responseFormat=typeName");
}

}  // namespace
