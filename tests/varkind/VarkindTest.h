#pragma once
#include <functional>
#include <string>

#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"

namespace tesk::varkind::testing {

// The fixture resource folder (the layout the driver uses below its resource directory).
std::string fixtureBase();

// Bytes from hex text ("09 C4 00").
base::Buffer bytes(const std::string& hex);
// Hex text of a buffer, bytes separated by blanks.
std::string hex(const base::Buffer& buffer);

// Runs f with the logger at level and returns what it logged.
std::string logOf(base::Logger::Level level, const std::function<void()>& f);
int countOf(const std::string& text, const std::string& needle);

// A resource base folder of its own below the temp folder, removed with the object.
class TempResources {
public:
    TempResources();
    ~TempResources();
    TempResources(const TempResources&) = delete;
    TempResources& operator=(const TempResources&) = delete;

    const std::string& base() const { return _base; }
    // Writes base/folder/name, creating the folder.
    void write(const std::string& folder, const std::string& name, const std::string& content) const;
    // A file of one kind of the standard set: the items wrapped into ldrf/items.
    void writeStd(const std::string& kind, const std::string& items, const std::string& strings = "") const;

private:
    std::string _base;
};

}  // namespace tesk::varkind::testing
