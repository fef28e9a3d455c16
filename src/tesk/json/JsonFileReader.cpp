/*
 * Loads a file in two steps: its bytes are gathered in a string, then a Parser fills the caller's
 * Value from that string. Once the file is open, read errors, exceptions and parse failures all
 * run to the same fclose before the result is returned.
 */
#include "tesk/json/JsonFileReader.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "tesk/base/Logger.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

namespace tesk::json {

using base::Logger;

namespace {

// The whole file in one block, so the parser reads from memory.
bool readFile(std::FILE* f, std::string& content) {
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, n);
    // fread gives 0 at the end of the file and on an error alike; ferror tells them apart, so a
    // partly read file is not parsed.
    return !std::ferror(f);
}

}  // namespace

bool JsonFileReader::load(const char* path, Value& value) {
    value.clear();
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[JsonFileReader::load] missing file '%s'\n", path ? path : "");
        return false;
    }
    // Keeps this value when something throws before parse returns, so the handlers only need to
    // log.
    Parser::State state = Parser::PS_Error;
    try {
        std::string content;
        if (!readFile(f, content)) throw std::runtime_error("read error");
        Parser parser(&value);
        state = parser.parse(content);
    } catch (const char* text) {
        Logger::debug("[JsonFileReader::load] exception caught: %s\n", text);
    } catch (const std::exception& e) {
        Logger::debug("[JsonFileReader::load] std-exception caught: %s\n", e.what());
    } catch (...) {
        Logger::debug("[JsonFileReader::load] unknown exception caught\n");
    }
    std::fclose(f);
    if (state == Parser::PS_Success) return true;
    Logger::debug("[JsonFileReader::load] failed to parse file\n");
    return false;
}

}  // namespace tesk::json
