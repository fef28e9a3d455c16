#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lonstack::impl {

// The small JSON reader of the simulation's device file: null, booleans, numbers, strings
// (escapes \" \\ \/ \b \f \n \r \t; \u of the ASCII range), arrays and objects. It bounds the
// text, the nesting and the counts by what it reads, and never throws.
struct SimJson {
    enum Kind { Null, Bool, Number, String, Array, Object };

    // A site's description (one domain: up to 32 385 devices, a few dozen values each) fits;
    // a value costs the tree about 200 bytes, so the values bound what a text can cost.
    static constexpr size_t maxText = 16 << 20;
    static constexpr int maxDepth = 16;
    static constexpr size_t maxItems = 1 << 20;

    Kind kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<SimJson> items;
    std::map<std::string, SimJson> members;

    // False (with error set) when text is no JSON within the bounds.
    static bool parse(const std::string& text, SimJson& out, std::string& error);

    // The member of an object; null when absent or this is no object.
    const SimJson* get(const std::string& key) const;
    // The member as a whole number in [min, max], else fallback.
    long long integer(const std::string& key, long long min, long long max, long long fallback) const;
    std::string string(const std::string& key, const std::string& fallback) const;
    bool flag(const std::string& key, bool fallback) const;
};

}  // namespace lonstack::impl
