#pragma once
#include <cstddef>
#include <iosfwd>
#include <string>

namespace tesk::json {

class Value;
class ParserImpl;

// Reads one lenient JSON value from text into a Value tree, writing straight into the root:
// an object text adds to an object already there, an array text overwrites the first
// elements of an array already there, null leaves the target as it is, every other text
// replaces it. Nothing is rolled back after a failure. Never throws for bad input.
// Nesting is bounded by maxDepth levels of arrays and objects; deeper input is an error. A
// bound on the count of values makes a parse stop as soon as the text holds more, so that
// what a text may cost is known before its tree is built.
class Parser {
public:
    enum State {
        PS_Success = 0,     // a complete value was read
        PS_Incomplete = 1,  // the input ended (or held a NUL) inside a value
        PS_Error = 2        // the text is not acceptable JSON
    };

    static constexpr int maxDepth = 512;

    // Keeps root (the caller keeps owning it); without one the parser creates and owns a
    // root on the first parse.
    explicit Parser(Value* root = nullptr);
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Reads from the stream's buffer; only the byte that follows the value is consumed
    // beyond it. The stream's state is not changed.
    [[nodiscard]] State parse(std::istream& in);
    [[nodiscard]] State parse(const std::string& text);
    [[nodiscard]] State parse(const char* data, std::size_t size);

    // Values (scalars, arrays and objects, the root included) one parse may read; a text with
    // more ends the parse with PS_Error at the first value beyond the bound. 0: no bound.
    void setMaxValues(std::size_t count) { _maxValues = count; }
    std::size_t getMaxValues() const { return _maxValues; }
    // Whether the last parse ended at the bound on values.
    bool exceededMaxValues() const { return _exceeded; }

    Value* getRoot() const { return _root; }
    // Hands the root to the caller; the parser then owns whatever root it creates next.
    Value* releaseRoot();

private:
    ParserImpl* _impl;
    Value* _root;
    bool _ownsRoot;
    std::size_t _maxValues = 0;
    bool _exceeded = false;
};

}  // namespace tesk::json
