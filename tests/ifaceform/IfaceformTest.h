#pragma once
#include <string>
#include <vector>

namespace tesk::ifaceform::testing {

// The type resource folder of the converter tests.
std::string fixtureTypes();

// A folder of its own below the temp folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }
    // Writes path/relative (creating its folders) and returns the full path.
    std::string write(const std::string& relative, const std::string& content) const;

private:
    std::string _path;
};

// The text of an interface file: a header made of the fields below, the device's
// self-documentation lines after the "*" line, then body (the records).
struct XifText {
    std::string version = "4.401";
    std::string programId = "80:00:12:00:00:00:00:00";
    // "Network Config" numbers; number n (from 1) at [n - 1].
    std::vector<unsigned> networkConfig = std::vector<unsigned>(44, 0);
    unsigned hardwareCount = 12;
    std::string selfDoc = "\"&3.4@0NodeObject;";
    std::string body;

    std::string text() const;
};

}  // namespace tesk::ifaceform::testing
