#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace tesk::json {
class Value;
}

namespace tesk::base {

// The path of member names and array indexes that a fromJson descends through. A reader
// that rejects a member calls setError; from then on no guard pops, so the path keeps
// naming the rejected member and getErrorString reports "/a/list[1]/x : message".
// One stack per top-level read; once ok is false it stays false.
class JsonParsingStack {
public:
    struct Entry {
        explicit Entry(std::string name = std::string(), int32_t index = -1)
            : name(std::move(name)), index(index) {}
        std::string name;  // may be empty
        int32_t index;     // -1: no index
    };

    // Empty path, ok, empty message.
    JsonParsingStack();
    ~JsonParsingStack();

    void push(const Entry& entry);
    // An entry with the name and no index.
    void push(const std::string& name);
    // Removes the last entry; nothing when the path is empty.
    void pop();
    // Array readers call this before each element: the last entry counts 0, 1, 2 ...
    // Nothing when the path is empty.
    void nextIndex();

    // Stores the message and clears ok.
    void setError(const std::string& message);
    bool isOk() const { return _ok; }
    const std::string& getMessage() const { return _message; }
    const std::deque<Entry>& getEntries() const { return _path; }

    // "/" and the name of each entry, with "[index]" when the index is 0 or more.
    [[nodiscard]] std::string getPath() const;
    // The path, " : ", then the message or "(no explicit fault message)".
    [[nodiscard]] std::string getErrorString() const;

    // Pushes the member name for the time a reader handles that member; pops it when it
    // goes out of scope, unless a fault has been recorded or an exception is passing.
    class Guard {
    public:
        Guard(JsonParsingStack& stack, const std::string& name);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        JsonParsingStack& _stack;
        int _exceptions;
    };

    // One guard for all members of a reader: each lookup puts the member's name last on the
    // path (pushed on first use, replacing the previous name after that); going out of
    // scope pops once, under the same conditions as Guard. The source is not owned and
    // must outlive the guard.
    class MemberGuard {
    public:
        MemberGuard(const json::Value& source, JsonParsingStack& stack);
        ~MemberGuard();
        MemberGuard(const MemberGuard&) = delete;
        MemberGuard& operator=(const MemberGuard&) = delete;

        // The source's member of that name, or json::Value::nullValue when there is none
        // or the source is no object (no warning).
        const json::Value& operator()(const std::string& name);

    private:
        const json::Value& _source;
        JsonParsingStack& _stack;
        int _exceptions;
        bool _armed;
    };

private:
    std::deque<Entry> _path;
    bool _ok;
    std::string _message;
};

}  // namespace tesk::base
