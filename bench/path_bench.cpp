// Parse and classify of request paths, the work every REST request does before dispatch.
// Side by side: our Uri reused across requests, a fresh Uri per request, and a plain
// reference parser (find/substr split plus two replace-all passes per segment).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tesk/base/Uri.h"
#include "tesk/util/StringUtils.h"
#include "tesk/util/UriUtils.h"

using tesk::base::Uri;
using tesk::util::UriUtils;

namespace {

// The list is built once, on the first call, and every caller gets a reference to that same
// vector, so the loops below copy no strings.
const std::vector<std::string>& paths() {
    static const std::vector<std::string> p = {
        "/~/12/fb/3/dp/7/dat/value",
        "/~/12/fb/3/dp/7/dat",
        "/~/12/fb/3/dp/7/cfg",
        "/~/12/fb/3/rest/7/dat/value",
        "/~/12/meta/status",
        "/~/cmd/12/state/5/arg",
        "/~/12/delegate/~/40/dp/7/dat/value",
        "/~/12/fb/nvoTemp%2F1/dp/nvoValue%25/dat/value",
    };
    return p;
}

// A dispatch in the order a driver asks: which document type, which fragment.
int classify(const Uri& u) {
    int kind = 0;
    // The first test that holds decides the branch and the later ones are then not run, so the
    // cost of a path depends on how far down the chain its type stands.
    if (UriUtils::isPostUri(u)) kind = 1;
    else if (UriUtils::isCommand(u)) {
        if (UriUtils::isWholeDocument(u)) kind = 2;
        else if (UriUtils::isWholeStateOrService(u)) kind = 3;
        else if (UriUtils::isWholeCmd(u)) kind = 4;
        else if (UriUtils::isWholeCmdArg(u)) kind = 5;
        else if (UriUtils::isWholeCmdResult(u)) kind = 6;
        // Adding the id's size makes the lookup count in the result. The returned number is
        // therefore no unique code: kind 3 with an id of size 2 gives 5, as does kind 5 with an
        // empty id.
        kind += static_cast<int>(UriUtils::getCmdId(u).size());
    } else if (UriUtils::isDelegate(u)) {
        kind = UriUtils::isDelegateAppDpDatValue(u) ? 7 : 8;
    } else if (UriUtils::isWs(u)) {
        kind = UriUtils::isWsDpDatValue(u) ? 9 : 10;
    } else if (UriUtils::isWholeDocument(u)) kind = 11;
    else if (UriUtils::isMeta(u)) kind = UriUtils::isWholeMetaStatus(u) ? 12 : 13;
    else if (UriUtils::isFb(u)) {
        if (UriUtils::isRestDpRequest(u)) kind = 14;
        else if (UriUtils::isDp(u)) {
            if (UriUtils::isWholeDpDatValue(u)) kind = 15;
            else if (UriUtils::isWholeDpDat(u)) kind = 16;
            else if (UriUtils::isWholeDpCfg(u)) kind = 17;
            else if (UriUtils::isWholeDp(u)) kind = 18;
            kind += static_cast<int>(UriUtils::getDpId(u).size());
        }
        kind += static_cast<int>(UriUtils::getFbId(u).size());
    }
    return kind + static_cast<int>(UriUtils::getDocumentId(u).size());
}

// The straightforward parser the tuned one replaces.
void referenceParse(const std::string& text, Uri& uri) {
    uri.clear();
    // Without this return the loop would add one empty part for an empty text.
    if (text.empty()) return;
    bool absolute = text[0] == '/';
    uri.setAbsolute(absolute);
    // The leading slash is cut off so that it makes no empty first part: "/~/12" gives "~" and
    // "12".
    std::string rest = absolute ? text.substr(1) : text;
    size_t start = 0;
    for (;;) {
        size_t slash = rest.find('/', start);
        std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Unescaping waits until after the split, so the slash from "nvoTemp%2F1" stays inside its
        // part. Slashes go before percents: "%252F" has to end as "%2F", while the other order
        // would turn it into a slash.
        tesk::util::StringUtils::replace(part, Uri::sSlashEsc, Uri::sSlash);
        tesk::util::StringUtils::replace(part, Uri::sPercentEsc, Uri::sPercent);
        uri.getParts().push_back(part);
        // The check follows the push so that the last part is kept; a text ending in a slash thus
        // gets an empty last part.
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
}

void BM_ParseClassify_ReusedUri(benchmark::State& state) {
    // Declared outside the loop so that storage the object holds can serve the next path.
    Uri uri;
    int sum = 0;
    for (auto _ : state) {
        for (const std::string& p : paths()) {
            uri.parse(p);
            sum += classify(uri);
        }
    }
    benchmark::DoNotOptimize(sum);
    // One iteration covers all eight paths, so 1000 iterations count as 8000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths().size()));
}
BENCHMARK(BM_ParseClassify_ReusedUri);

void BM_ParseClassify_FreshUri(benchmark::State& state) {
    int sum = 0;
    for (auto _ : state) {
        for (const std::string& p : paths()) {
            // Construction and destruction both fall inside the timed loop.
            Uri uri(p);
            sum += classify(uri);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths().size()));
}
BENCHMARK(BM_ParseClassify_FreshUri);

void BM_ParseClassify_Reference(benchmark::State& state) {
    int sum = 0;
    for (auto _ : state) {
        for (const std::string& p : paths()) {
            Uri uri;
            referenceParse(p, uri);
            sum += classify(uri);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths().size()));
}
BENCHMARK(BM_ParseClassify_Reference);

void BM_ClassifyOnly(benchmark::State& state) {
    std::vector<Uri> uris;
    // Parsed ahead of the timed loop, which leaves classification alone to be measured.
    for (const std::string& p : paths()) uris.emplace_back(p);
    int sum = 0;
    for (auto _ : state)
        for (const Uri& u : uris) sum += classify(u);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(uris.size()));
}
BENCHMARK(BM_ClassifyOnly);

}  // namespace

BENCHMARK_MAIN();
