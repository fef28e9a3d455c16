#include "platform/tesk_db/impl/RequestJournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace tesk::db::impl {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

JournalRecord record(int64_t seq, bool secret = false) {
    JournalRecord r;
    r.seq = seq;
    r.request = "{\"i\":" + std::to_string(seq) + "}";
    r.secret = secret;
    r.change = JournalRecord::DC_Put;
    r.url = "/~/" + std::to_string(seq);
    r.body = r.request;
    r.httpStatus = 200;
    r.updated = "2026-01-01T00:00:00.000Z";
    return r;
}

// What another process reads from the file: the records' seqs, and whether one more was cut.
std::vector<int64_t> readBack(const std::string& path, bool& torn) {
    RequestJournal journal;
    std::vector<JournalRecord> records;
    std::vector<int64_t> seqs;
    if (!journal.open(path) || !journal.read(records, torn)) return {-1};
    for (const JournalRecord& r : records) seqs.push_back(r.seq);
    return seqs;
}

// A clear forgets what was written: records written over older ones are read without them, a
// cleared file gives nothing, a record cut short is told, and one that held a secret is cut off
// the disk with the clear.
TEST(RequestJournalTest, ReadsOnlyWhatWasWrittenSinceTheLastClear) {
    struct Step {
        std::vector<int64_t> append;
        bool secret;
        bool clearAfter;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* tail;
        std::vector<int64_t> read;
        bool torn;
    };
    const std::vector<Case> cases = {
        {"written", {{{1, 2}, false, false}}, "", {1, 2}, false},
        {"cleared", {{{1, 2}, false, true}}, "", {}, false},
        {"written over longer older ones", {{{1, 2, 3}, false, true}, {{4}, false, false}}, "", {4}, false},
        {"written over as many older ones", {{{1, 2}, false, true}, {{3, 4}, false, true}, {{5}, false, false}}, "",
         {5}, false},
        {"cut short", {{{1}, false, false}}, "TDP", {1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.path + "/journal";
        {
            RequestJournal journal;
            ASSERT_TRUE(journal.open(path));
            ASSERT_TRUE(journal.clear());
            for (const Step& step : c.steps) {
                std::vector<JournalRecord> records;
                for (int64_t seq : step.append) records.push_back(record(seq, step.secret));
                ASSERT_TRUE(journal.append(records));
                if (step.clearAfter) {
                    ASSERT_TRUE(journal.clear());
                }
            }
        }
        if (*c.tail != '\0') std::ofstream(path, std::ios::app | std::ios::binary) << c.tail;
        bool torn = false;
        EXPECT_EQ(c.read, readBack(path, torn));
        EXPECT_EQ(c.torn, torn);
    }
}

// Space is written over while no secret was written, and cut once one was.
TEST(RequestJournalTest, AClearCutsWhatHeldASecretOffTheFile) {
    TempDir dir;
    const std::string path = dir.path + "/journal";
    RequestJournal journal;
    ASSERT_TRUE(journal.open(path));
    ASSERT_TRUE(journal.clear());
    ASSERT_TRUE(journal.append({record(1)}));
    ASSERT_TRUE(journal.clear());
    EXPECT_GT(fs::file_size(path), 0u) << "without a secret the space is written over";
    ASSERT_TRUE(journal.append({record(2, true)}));
    ASSERT_TRUE(journal.clear());
    EXPECT_EQ(0u, fs::file_size(path));
    EXPECT_EQ(0600u, static_cast<unsigned>(fs::status(path).permissions() & fs::perms::all));
}

}  // namespace
}  // namespace tesk::db::impl
