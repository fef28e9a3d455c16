/*
 * Builds the inputs of the interface file tests: a scratch folder on disk and the text of a whole
 * XIF header followed by records. A test sets fields of XifText, joins them with text() and stores
 * the string through TempDir::write, whose files last as long as the TempDir object.
 */
#include "IfaceformTest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tesk::ifaceform::testing {

std::string fixtureTypes() { return std::string(TESK_TEST_DIR) + "/res/driver/LON/varkind"; }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ifaceform-XXXXXX").string();
    // mkdtemp fills in the six X in place, hence the writable string. On null _path stays empty
    // and the destructor removes nothing.
    char* made = mkdtemp(pattern.data());
    _path = made ? made : "";
}

TempDir::~TempDir() {
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ec;
    if (!_path.empty()) std::filesystem::remove_all(_path, ec);
}

std::string TempDir::write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path full = std::filesystem::path(_path) / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    return full.string();
}

namespace {

// Each value is its own position, so a test can tell which field it reads: number 12 must turn up
// at index 11.
std::string numbers(unsigned count) {
    std::string text;
    for (unsigned i = 1; i <= count; ++i) text += (i > 1 ? " " : "") + std::to_string(i);
    return text;
}

}  // namespace

std::string XifText::text() const {
    std::string nc;
    for (size_t i = 0; i < networkConfig.size(); ++i) nc += (i ? " " : "") + std::to_string(networkConfig[i]);
    return "File: device.xif written for the tests, XIF Version " + version + "\n" +
           "Two header lines of free text\n" + "Run on Mon Jan  1 00:00:00 2024\n" + programId + "\n" + nc + "\n" +
           numbers(hardwareCount) + "\n" + numbers(10) + "\n" + numbers(12) + "\n" + numbers(15) + "\n" + "*\n" +
           selfDoc + "\n\n" + body;
}

}  // namespace tesk::ifaceform::testing
