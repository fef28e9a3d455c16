/*
 * Runs JsonFileReader::load on real files that are good, cut, empty or binary, and on a missing
 * path, a null path and a folder. Except for the null path, the loads run inside logOf at DEBUG
 * level, so the return value, the target and the log line can be checked together.
 */
#include "tesk/json/JsonFileReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/LogCapture.h"
#include "tesk/json/Value.h"

using tesk::base::Logger;
using tesk::json::JsonFileReader;
using tesk::json::Value;
using tesk::testing::logOf;

namespace {

// Folder under /tmp for one test. The destructor deletes the files made through write() and then
// calls rmdir, which removes only an empty folder, so create files here through write().
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/tesk_json_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        _path = made ? made : "/tmp";
    }
    ~TempDir() {
        for (const std::string& f : _files) std::remove(f.c_str());
        rmdir(_path.c_str());
    }
    std::string write(const std::string& name, const std::string& content) {
        std::string file = _path + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(file, std::ios::binary) << content;
        _files.push_back(file);
        return file;
    }
    const std::string& path() const { return _path; }

private:
    std::string _path;
    std::vector<std::string> _files;
};

}  // namespace

TEST(JsonFileReader, Load) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        const char* value;
        const char* debugLine;  // nullptr: none expected
    };
    // The binary case passes its length, 3, because its first byte is NUL and a plain C string
    // would end there.
    const Case cases[] = {
        {"document", "{\n   \"a\" : [1, 2.5, \"x\"]\n}\n", true, R"({"a":[1,2.5,"x"]})", nullptr},
        {"cut document keeps what was read", R"({"a":1,"b":tru)", false, R"({"a":1,"b":null})",
         "[JsonFileReader::load] failed to parse file"},
        {"empty file", "", false, "null", "[JsonFileReader::load] failed to parse file"},
        {"binary bytes", std::string("\0\xFF\x01", 3), false, "null", "[JsonFileReader::load] failed to parse file"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = dir.write("f" + std::to_string(n++) + ".json", c.content);
        Value v(42);  // cleared before reading
        bool ok = false;
        std::string log = logOf(Logger::DEBUG, [&] { ok = JsonFileReader().load(file.c_str(), v); });
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(v.stringify(), c.value) << c.name;
        if (c.debugLine) {
            EXPECT_NE(log.find(c.debugLine), std::string::npos) << c.name << log;
        }
    }

    Value v(1);
    const std::string missing = dir.path() + "/missing.json";
    std::string log = logOf(Logger::DEBUG, [&] { EXPECT_FALSE(JsonFileReader().load(missing.c_str(), v)); });
    // v held 1 before the call, so a missing file clears the target as well.
    EXPECT_TRUE(v.isNull());
    EXPECT_NE(log.find("[JsonFileReader::load] missing file '" + missing + "'"), std::string::npos);
    EXPECT_FALSE(JsonFileReader().load(nullptr, v));

    // A folder opens but cannot be read: a failure, not a crash.
    log = logOf(Logger::DEBUG, [&] { EXPECT_FALSE(JsonFileReader().load(dir.path().c_str(), v)); });
    EXPECT_NE(log.find("[JsonFileReader::load] std-exception caught: "), std::string::npos) << log;
}
