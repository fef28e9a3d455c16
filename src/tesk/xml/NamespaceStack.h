#pragma once
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index_container.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk::xml {

// The namespace declarations in scope while a document is read: one frame of prefix
// mappings per open element over a root frame, and the table of every URI seen so far with
// its id. The empty prefix stands for the default namespace.
class NamespaceStack {
public:
    NamespaceStack();

    // Maps prefix to uri in the innermost frame (replacing an earlier mapping of the prefix
    // there) and returns the uri's id: its old one, or the next free id for a new uri.
    int32_t add(const std::string& prefix, const std::string& uri);
    // The id that prefix maps to, innermost frame first; -1 when no frame maps it.
    int32_t resolve(std::string_view prefix) const {
        if (prefix.empty()) return _defaultId;
        for (size_t i = _bindings.size(); i-- > 0;)
            if (sameText(_bindings[i].first, prefix)) return _bindings[i].second;
        return -1;
    }

    // The id of a uri declared so far in the document, or -1.
    int32_t getId(const std::string& uri) const;
    // The uri of an id, or the empty text.
    const std::string& getUri(int32_t id) const;
    // The id the next new uri gets.
    int32_t getNextId() const { return _nextId; }

    void push() { ++_depth; }
    void pop() {
        if (_depth == 0) {
            popEmpty();
            return;
        }
        if (!_frames.empty() && _frames.back().depth == _depth) dropFrame();
        --_depth;
    }
    // Number of frames, the root frame included.
    size_t getDepth() const { return _depth; }

private:
    void popEmpty() const;
    // Drops the innermost frame's mappings.
    void dropFrame();
    int32_t findDefault() const;
    static bool sameText(const std::string& a, std::string_view b) {
        return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
    }

    struct UriEntry {
        int32_t id;
        std::string uri;
    };
    struct ById {};
    struct ByUri {};
    using UriTable = boost::multi_index_container<
        UriEntry,
        boost::multi_index::indexed_by<
            boost::multi_index::hashed_unique<boost::multi_index::tag<ById>,
                                              boost::multi_index::member<UriEntry, int32_t, &UriEntry::id>>,
            boost::multi_index::hashed_unique<boost::multi_index::tag<ByUri>,
                                              boost::multi_index::member<UriEntry, std::string, &UriEntry::uri>>>>;
    // All mappings in scope, outermost first; each frame that maps something is the tail
    // that starts at its offset. Most frames map nothing, so they are only counted: resolving
    // walks only the mappings, and opening or closing an empty frame touches nothing else.
    struct Frame {
        size_t depth;  // the frame's number, the root frame 1
        size_t start;
    };
    int32_t _nextId;
    UriTable _uris;
    std::vector<std::pair<std::string, int32_t>> _bindings;
    std::vector<Frame> _frames;
    size_t _depth = 1;
    // What the empty prefix resolves to, kept with the mappings: unprefixed names are most.
    int32_t _defaultId = -1;
};

}  // namespace tesk::xml
