#pragma once
#include <map>
#include <string>

namespace tesk::lon_ltip_config_server {

// The status words of one configuration-server router; a word is set when present.
class Status {
public:
    virtual ~Status() = default;
    void set(const std::string& word) { _words.emplace(word, true); }
    void remove(const std::string& word) { _words.erase(word); }
    bool has(const std::string& word) const { return _words.count(word) != 0; }
    void clear() { _words.clear(); }
    size_t size() const { return _words.size(); }
    // True when the sets differ in size or in any word or value, compared in order.
    bool differs(const Status& other) const { return _words != other._words; }
    const std::map<std::string, bool>& words() const { return _words; }

private:
    std::map<std::string, bool> _words;
};

}  // namespace tesk::lon_ltip_config_server
