/*
 * Keeps per-name counters in a flat array, of which the first _size entries are live and the rest
 * wait for reuse. Up to kScanned names are found by scanning; beyond that an ordered index gives
 * each name's array position and must cover every live entry. add reaches append when no spare
 * entry is left and index once the size passes kScanned, while clear reaches dropIndex before it
 * resets the size.
 */
#include "tesk/xml/ChildCounts.h"

namespace tesk::xml {

namespace {
// Entries kept for reuse after an element with many distinct child names.
constexpr size_t kKept = 64;
}  // namespace

ChildCounts::ChildCounts(std::initializer_list<value_type> counts) {
    for (const value_type& count : counts) {
        // As in a map, the first of equal names stays.
        if (indexOf(count.first.getNamespaceId(), count.first.getName()) >= 0) continue;
        add(count.first.getNamespaceId(), count.first.getName());
        _entries[_size - 1].second = count.second;
    }
}

// Only the live entries are copied; they keep their positions, so the copied index and _last stay
// right.
ChildCounts::ChildCounts(const ChildCounts& other)
    : _size(other._size),
      _last(other._last),
      _present(other._present),
      _entries(other.begin(), other.end()),
      _index(other._index) {}

ChildCounts& ChildCounts::operator=(const ChildCounts& other) {
    if (this == &other) return *this;
    clear();
    for (const value_type& count : other) {
        add(count.first.getNamespaceId(), count.first.getName());
        _entries[_size - 1].second = count.second;
    }
    _last = other._last;
    return *this;
}

ChildCounts::ChildCounts(ChildCounts&& other) noexcept
    : _size(other._size),
      _last(other._last),
      _present(other._present),
      _entries(std::move(other._entries)),
      _index(std::move(other._index)) {
    // Moving the containers leaves _size as it was, so the source is reset by hand to an empty
    // table that can be used again.
    other._entries.clear();
    other._index.clear();
    other._size = 0;
    other._last = 0;
    other._present = 0;
}

ChildCounts& ChildCounts::operator=(ChildCounts&& other) noexcept {
    if (this == &other) return *this;
    _entries = std::move(other._entries);
    _index = std::move(other._index);
    _size = other._size;
    _last = other._last;
    _present = other._present;
    other._entries.clear();
    other._index.clear();
    other._size = 0;
    other._last = 0;
    other._present = 0;
    return *this;
}

ChildCounts::const_iterator ChildCounts::find(const QName& name) const {
    const int32_t index = indexOf(name.getNamespaceId(), name.getName());
    return index >= 0 ? begin() + index : end();
}

bool ChildCounts::operator==(const ChildCounts& other) const {
    // Names are unique within a table, so with equal sizes looking up one side's names in the
    // other is enough.
    if (_size != other._size) return false;
    for (const value_type& count : *this) {
        const int32_t index = other.indexOf(count.first.getNamespaceId(), count.first.getName());
        if (index < 0 || other._entries[static_cast<size_t>(index)].second != count.second) return false;
    }
    return true;
}

void ChildCounts::append(int32_t namespaceId, std::string_view name) {
    _entries.emplace_back(QName(namespaceId, std::string(name)), 1);
}

int32_t ChildCounts::indexedOf(int32_t namespaceId, std::string_view name) const {
    auto found = _index.find(Key{namespaceId, name});
    return found != _index.end() ? static_cast<int32_t>(found->second) : -1;
}

void ChildCounts::index() {
    // add has already raised _size and set _last. The ninth name enters positions 0 to 8 at once;
    // the tenth enters just position 9.
    if (_size == kScanned + 1) {
        for (size_t i = 0; i < _size; ++i) _index.emplace(_entries[i].first, static_cast<uint32_t>(i));
    } else {
        _index.emplace(_entries[_last].first, static_cast<uint32_t>(_last));
    }
}

void ChildCounts::dropIndex() {
    _index.clear();
    // After 200 names 64 entries stay for reuse; after 20 all of them do.
    if (_entries.size() > kKept) _entries.resize(kKept);
}

}  // namespace tesk::xml
