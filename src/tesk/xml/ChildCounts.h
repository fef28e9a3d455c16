#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/xml/QName.h"

namespace tesk::xml {

class Context;

// How many children of one element have closed so far, per name, in the order the names
// first closed. Entries cleared for the next element keep their memory, so counting the
// children of a document allocates nothing once the first elements at each depth are read.
class ChildCounts {
public:
    using value_type = std::pair<QName, int32_t>;
    using const_iterator = const value_type*;
    using iterator = const_iterator;

    ChildCounts() = default;
    ChildCounts(std::initializer_list<value_type> counts);
    ChildCounts(const ChildCounts& other);
    ChildCounts& operator=(const ChildCounts& other);
    ChildCounts(ChildCounts&& other) noexcept;
    ChildCounts& operator=(ChildCounts&& other) noexcept;
    ~ChildCounts() = default;

    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    const_iterator begin() const { return _entries.data(); }
    const_iterator end() const { return _entries.data() + _size; }
    // The entry of name, or end().
    const_iterator find(const QName& name) const;
    size_t count(const QName& name) const { return find(name) != end() ? 1 : 0; }

    // The same names with the same counts, whatever the order.
    bool operator==(const ChildCounts& other) const;
    bool operator!=(const ChildCounts& other) const { return !(*this == other); }

private:
    friend class Context;

    // Up to this many distinct names a scan is quicker than the index.
    static constexpr size_t kScanned = 8;

    // Index of the entry for the name, or -1; the entry found becomes the first one tried.
    __attribute__((always_inline)) int32_t locate(int32_t namespaceId, std::string_view name) {
        if ((_present & bitOf(name)) == 0) return -1;
        if (_last < _size && matches(_last, namespaceId, name)) return static_cast<int32_t>(_last);
        const int32_t index = indexOf(namespaceId, name);
        if (index >= 0) _last = static_cast<size_t>(index);
        return index;
    }
    int32_t indexOf(int32_t namespaceId, std::string_view name) const {
        if (_size > kScanned) return indexedOf(namespaceId, name);
        for (size_t i = 0; i < _size; ++i)
            if (matches(i, namespaceId, name)) return static_cast<int32_t>(i);
        return -1;
    }
    void increment(size_t index) { ++_entries[index].second; }
    // Appends the name with count 1; it must not be in the table yet.
    __attribute__((always_inline)) void add(int32_t namespaceId, std::string_view name) {
        if (_size < _entries.size()) {
            value_type& entry = _entries[_size];
            entry.first.setNamespaceId(namespaceId);
            // Elements at one depth mostly repeat their children's names.
            if (!entry.first.hasName(name)) entry.first.setName(name.data(), name.size());
            entry.second = 1;
        } else {
            append(namespaceId, name);
        }
        _present |= bitOf(name);
        _last = _size++;
        if (_size > kScanned) index();
    }
    void clear() {
        if (_size > kScanned) dropIndex();
        _size = 0;
        _last = 0;
        _present = 0;
    }

    // Grows the table by the name (add's rare case, kept out of line).
    void append(int32_t namespaceId, std::string_view name);
    int32_t indexedOf(int32_t namespaceId, std::string_view name) const;
    // Enters the entry added last in the index (all entries when it is the first past kScanned).
    void index();
    void dropIndex();

    // A bit per name, by a cheap hash of its text: a clear bit means the name is not counted
    // yet, which spares the search for the first child of each name.
    static uint64_t bitOf(std::string_view name) {
        const size_t hash = name.empty() ? 0
                                         : name.size() * 7 + static_cast<unsigned char>(name[0]) * 3 +
                                               static_cast<unsigned char>(name[name.size() - 1]);
        return uint64_t{1} << (hash % 64);
    }
    bool matches(size_t index, int32_t namespaceId, std::string_view name) const {
        const QName& entry = _entries[index].first;
        return entry.getNamespaceId() == namespaceId && entry.hasName(name);
    }

    // The first _size entries are in use; the rest keep their names' memory for reuse.
    size_t _size = 0;
    // Siblings mostly repeat one name: the entry found or added last is tried first.
    size_t _last = 0;
    uint64_t _present = 0;
    std::vector<value_type> _entries;
    // Entry index by name, filled only once an element has more distinct child names than a
    // scan is worth, so that a document with very many of them still reads in n log n. Rarely
    // used, so it comes after the fields every element reads.
    struct Key {
        int32_t namespaceId;
        std::string_view name;
    };
    struct Less {
        using is_transparent = void;
        bool operator()(const QName& a, const QName& b) const { return a < b; }
        bool operator()(const QName& a, const Key& b) const {
            return a.getNamespaceId() != b.namespaceId ? a.getNamespaceId() < b.namespaceId : a.getName() < b.name;
        }
        bool operator()(const Key& a, const QName& b) const {
            return a.namespaceId != b.getNamespaceId() ? a.namespaceId < b.getNamespaceId() : a.name < b.getName();
        }
    };
    std::map<QName, uint32_t, Less> _index;
};

}  // namespace tesk::xml
