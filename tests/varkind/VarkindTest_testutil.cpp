/*
 * Support code for the tests: conversion between hex text and buffers, capture of log output, and
 * a temporary resource folder that lives as long as its object.
 */
#include "VarkindTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tesk/util/BinaryUtils.h"

namespace tesk::varkind::testing {

std::string fixtureBase() { return std::string(TESK_TEST_DIR) + "/res/driver/LON/varkind"; }

base::Buffer bytes(const std::string& text) {
    base::Buffer b;
    util::BinaryUtils::stringToBuffer(b, text, 0);
    return b;
}

std::string hex(const base::Buffer& buffer) { return util::BinaryUtils::toString(buffer); }

std::string logOf(base::Logger::Level level, const std::function<void()>& f) {
    // The level is shared by the whole process, so it is put back after f. The restore runs only
    // if f returns normally, so f must not throw.
    const int32_t old = base::Logger::_logLevel.load();
    base::Logger::_logLevel.store(level);
    ::testing::internal::CaptureStdout();
    f();
    std::string out = ::testing::internal::GetCapturedStdout();
    base::Logger::_logLevel.store(old);
    return out;
}

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    // Searching resumes behind each match, so overlaps are not counted: "aa" occurs once in "aaa".
    // The needle must not be empty, or the position would never advance.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

TempResources::TempResources() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varkind-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable string.
    char* made = mkdtemp(pattern.data());
    _base = made ? made : "";
}

TempResources::~TempResources() {
    // With an error code, remove_all reports file system errors through ec instead of throwing out
    // of the destructor.
    std::error_code ec;
    if (!_base.empty()) std::filesystem::remove_all(_base, ec);
}

void TempResources::write(const std::string& folder, const std::string& name, const std::string& content) const {
    // An ofstream does not create missing folders, so this has to come first.
    std::filesystem::create_directories(_base + "/" + folder);
    std::ofstream out(_base + "/" + folder + "/" + name, std::ios::binary);
    out << content;
}

void TempResources::writeStd(const std::string& kind, const std::string& items, const std::string& strings) const {
    // Both texts go in unescaped, so callers must pass well-formed XML.
    write("0000000000000000-0", kind + ".xml",
          "<ldrf><strings>" + strings + "</strings><items>" + items + "</items></ldrf>");
}

}  // namespace tesk::varkind::testing
