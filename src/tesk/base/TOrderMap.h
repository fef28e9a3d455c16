#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/intrusive/list.hpp>

namespace tesk::base {

// What an iterator of a TOrderMap shows: the key (read-only) and the value.
template <class K, class V>
struct TOrderMapEntry {
    template <class KK>
    explicit TOrderMapEntry(KK&& key) : first(std::forward<KK>(key)), second() {}
    template <class KK, class VV>
    TOrderMapEntry(KK&& key, VV&& value) : first(std::forward<KK>(key)), second(std::forward<VV>(value)) {}

    const K first;
    V second;
};

template <class K, class V>
class TOrderMap;

namespace detail {
namespace bi = boost::intrusive;

// K's less-than; strings compare byte-wise (as unsigned bytes, a proper prefix first), inline
// and a word at a time, since every lookup and insertion makes a handful of such comparisons.
struct OrderMapLess {
    using is_transparent = void;

    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return a < b;
    }
    bool operator()(const std::string& a, const std::string& b) const noexcept { return bytes(a, b); }
    bool operator()(const std::string& a, std::string_view b) const noexcept { return bytes(a, b); }
    bool operator()(std::string_view a, const std::string& b) const noexcept { return bytes(a, b); }
    bool operator()(std::string_view a, std::string_view b) const noexcept { return bytes(a, b); }

    static bool bytes(std::string_view a, std::string_view b) noexcept {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        const auto* x = reinterpret_cast<const unsigned char*>(a.data());
        const auto* y = reinterpret_cast<const unsigned char*>(b.data());
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t u, v;
            std::memcpy(&u, x + i, 8);
            std::memcpy(&v, y + i, 8);
            if (u != v) return __builtin_bswap64(u) < __builtin_bswap64(v);
        }
        for (; i < n; ++i)
            if (x[i] != y[i]) return x[i] < y[i];
        return a.size() < b.size();
    }
};

// Key equality matching OrderMapLess's order (byte-wise for strings), for the linear search.
template <class A, class B>
inline bool sameKey(const A& a, const B& b) {
    if constexpr (std::is_convertible_v<const A&, std::string_view> &&
                  std::is_convertible_v<const B&, std::string_view>) {
        // Keys are short: compare inline, a word at a time, rather than call memcmp.
        const std::string_view x(a), y(b);
        const std::size_t n = x.size();
        if (n != y.size()) return false;
        const char* p = x.data();
        const char* q = y.data();
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t u, v;
            std::memcpy(&u, p + i, 8);
            std::memcpy(&v, q + i, 8);
            if (u != v) return false;
        }
        if (i + 4 <= n) {
            uint32_t u, v;
            std::memcpy(&u, p + i, 4);
            std::memcpy(&v, q + i, 4);
            if (u != v) return false;
            i += 4;
        }
        for (; i < n; ++i)
            if (p[i] != q[i]) return false;
        return true;
    } else {
        return !OrderMapLess()(a, b) && !OrderMapLess()(b, a);
    }
}

// One allocation per entry: key, value and its place in the order list live together, so the
// key is held once and removal needs no search.
template <class K, class V>
struct OrderMapTuple : TOrderMapEntry<K, V> {
    using TOrderMapEntry<K, V>::TOrderMapEntry;
    bi::list_member_hook<bi::link_mode<bi::normal_link>> orderHook;
};

template <class K, class V>
using OrderList = bi::list<OrderMapTuple<K, V>,
                           bi::member_hook<OrderMapTuple<K, V>, decltype(OrderMapTuple<K, V>::orderHook),
                                           &OrderMapTuple<K, V>::orderHook>,
                           bi::constant_time_size<true>>;

// Orders entries (and keys) by key, for the sorted index of larger maps.
template <class K, class V>
struct OrderMapTupleLess {
    using is_transparent = void;
    using Tuple = OrderMapTuple<K, V>;
    bool operator()(const Tuple* a, const Tuple* b) const { return OrderMapLess()(a->first, b->first); }
    template <class KeyLike>
    bool operator()(const Tuple* a, const KeyLike& b) const {
        return OrderMapLess()(a->first, b);
    }
    template <class KeyLike>
    bool operator()(const KeyLike& a, const Tuple* b) const {
        return OrderMapLess()(a, b->first);
    }
};

template <class K, class V>
using OrderIndex = std::set<const OrderMapTuple<K, V>*, OrderMapTupleLess<K, V>>;
}  // namespace detail

// Walks a TOrderMap from the first inserted entry to the last.
template <class K, class V>
class TOrderMap_iterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = TOrderMapEntry<K, V>;
    using difference_type = std::ptrdiff_t;
    using pointer = value_type*;
    using reference = value_type&;

    TOrderMap_iterator() = default;
    reference operator*() const { return *_it; }
    pointer operator->() const { return &*_it; }
    TOrderMap_iterator& operator++() { ++_it; return *this; }
    TOrderMap_iterator operator++(int) { TOrderMap_iterator t = *this; ++_it; return t; }
    TOrderMap_iterator& operator--() { --_it; return *this; }
    TOrderMap_iterator operator--(int) { TOrderMap_iterator t = *this; --_it; return t; }
    bool operator==(const TOrderMap_iterator& o) const { return _it == o._it; }
    bool operator!=(const TOrderMap_iterator& o) const { return _it != o._it; }

private:
    friend class TOrderMap<K, V>;
    template <class, class> friend class TOrderMap_const_iterator;
    using Raw = typename detail::OrderList<K, V>::iterator;
    explicit TOrderMap_iterator(Raw it) : _it(it) {}
    Raw _it;
};

template <class K, class V>
class TOrderMap_const_iterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = TOrderMapEntry<K, V>;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    TOrderMap_const_iterator() = default;
    TOrderMap_const_iterator(const TOrderMap_iterator<K, V>& it) : _it(it._it) {}
    reference operator*() const { return *_it; }
    pointer operator->() const { return &*_it; }
    TOrderMap_const_iterator& operator++() { ++_it; return *this; }
    TOrderMap_const_iterator operator++(int) { TOrderMap_const_iterator t = *this; ++_it; return t; }
    TOrderMap_const_iterator& operator--() { --_it; return *this; }
    TOrderMap_const_iterator operator--(int) { TOrderMap_const_iterator t = *this; --_it; return t; }
    bool operator==(const TOrderMap_const_iterator& o) const { return _it == o._it; }
    bool operator!=(const TOrderMap_const_iterator& o) const { return _it != o._it; }

private:
    friend class TOrderMap<K, V>;
    using Raw = typename detail::OrderList<K, V>::const_iterator;
    explicit TOrderMap_const_iterator(Raw it) : _it(it) {}
    Raw _it;
};

// Map that keeps its entries in insertion order and finds them by key (keys compared with K's
// less-than; for strings byte-wise): small maps by a linear search, larger ones through a
// sorted index made when they grow past kLinear entries. The map owns its entries and the
// values held in them; values that are pointers are never deleted by the map. Entries never
// move: references and iterators stay valid until their own entry is erased.
// Not thread-safe: one thread uses a map at a time.
template <class K, class V>
class TOrderMap {
    using Tuple = detail::OrderMapTuple<K, V>;
    using List = detail::OrderList<K, V>;
    using Index = detail::OrderIndex<K, V>;

public:
    using key_type = K;
    using mapped_type = V;
    using Entry = TOrderMapEntry<K, V>;
    using iterator = TOrderMap_iterator<K, V>;
    using const_iterator = TOrderMap_const_iterator<K, V>;

    // Most objects have a handful of members: searching them in order beats keeping a tree
    // (and its memory per entry); past this size the map keeps a sorted index.
    static constexpr std::size_t kLinear = 32;

    // Walks the entries in ascending key order (what equality and the JSON order use). Without
    // an index each step searches the entries for the next key, which for kLinear entries at
    // most costs less than keeping a tree.
    class const_key_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;
        reference operator*() const { return *current(); }
        pointer operator->() const { return current(); }
        const_key_iterator& operator++() {
            if (_map->_index) ++_it;
            else _cur = _map->nextKey(_cur, true);
            return *this;
        }
        const_key_iterator& operator--() {
            if (_map->_index) --_it;
            else _cur = _map->nextKey(_cur, false);
            return *this;
        }
        bool operator==(const const_key_iterator& o) const {
            return _map->_index ? _it == o._it : _cur == o._cur;
        }
        bool operator!=(const const_key_iterator& o) const { return !(*this == o); }

    private:
        friend class TOrderMap;
        const_key_iterator(const TOrderMap* map, const Tuple* cur, typename Index::const_iterator it)
            : _map(map), _cur(cur), _it(it) {}
        const Tuple* current() const { return _map->_index ? *_it : _cur; }
        const TOrderMap* _map;
        const Tuple* _cur;  // without an index: the entry, null at the end
        typename Index::const_iterator _it;
    };

    TOrderMap() = default;
    TOrderMap(const TOrderMap& other) {
        try {
            copyFrom(other);
        } catch (...) {
            clear();  // a throwing constructor runs no destructor of its own
            throw;
        }
    }
    TOrderMap(TOrderMap&& other) noexcept { swap(other); }
    ~TOrderMap() { clear(); }

    // clear, then copyFrom.
    TOrderMap& operator=(const TOrderMap& other) {
        if (this != &other) {
            TOrderMap copy(other);
            swap(copy);
        }
        return *this;
    }
    TOrderMap& operator=(TOrderMap&& other) noexcept {
        if (this != &other) {
            clear();
            swap(other);
        }
        return *this;
    }

    void swap(TOrderMap& other) noexcept {
        _order.swap(other._order);
        _index.swap(other._index);
        std::swap(_keyBits, other._keyBits);
    }

    // The value of the key; a missing key is first added at the end with a default value.
    V& operator[](const K& key) { return tryEmplace(key).first->second; }

    // The entry of the key and true when it was added (at the end, with a default value), or
    // the existing entry and false. KeyLike must compare with K (std::string_view for strings).
    template <class KeyLike>
    std::pair<iterator, bool> tryEmplace(const KeyLike& key) {
        if (_index) {
            auto hint = _index->lower_bound(key);
            if (hint != _index->end() && detail::sameKey((*hint)->first, key))
                return {iterator(_order.iterator_to(const_cast<Tuple&>(**hint))), false};
            std::unique_ptr<Tuple> t(new Tuple(key));
            _index->emplace_hint(hint, t.get());
            _order.push_back(*t);
            return {iterator(_order.iterator_to(*t.release())), true};
        }
        const uint64_t bit = keyBit(key);
        if (_keyBits & bit)
            if (Tuple* found = linearFind(key)) return {iterator(_order.iterator_to(*found)), false};
        Tuple* t = new Tuple(key);
        _order.push_back(*t);
        _keyBits |= bit;
        if (_order.size() > kLinear) makeIndex();
        return {iterator(_order.iterator_to(*t)), true};
    }

    iterator find(const K& key) {
        const Tuple* t = findTuple(key);
        return t ? iterator(_order.iterator_to(const_cast<Tuple&>(*t))) : end();
    }
    const_iterator find(const K& key) const {
        const Tuple* t = findTuple(key);
        return t ? const_iterator(_order.iterator_to(*t)) : end();
    }
    // find for any key type that compares with K, without building a K.
    template <class KeyLike>
    const_iterator findKey(const KeyLike& key) const {
        const Tuple* t = findTuple(key);
        return t ? const_iterator(_order.iterator_to(*t)) : end();
    }

    iterator begin() { return iterator(_order.begin()); }
    iterator end() { return iterator(_order.end()); }
    const_iterator begin() const { return const_iterator(_order.begin()); }
    const_iterator end() const { return const_iterator(_order.end()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    const_key_iterator keyBegin() const {
        if (_index) return const_key_iterator(this, nullptr, _index->begin());
        return const_key_iterator(this, nextKey(nullptr, true), {});
    }
    const_key_iterator keyEnd() const {
        return const_key_iterator(this, nullptr, _index ? _index->end() : typename Index::const_iterator());
    }

    // Sets the value of the key (adding the entry when missing) and places the entry directly
    // before position; the entry that is already last stays where it is for position end.
    template <class VV>
    iterator insert(iterator position, const K& key, VV&& value) {
        auto [it, added] = tryEmplace(key);
        it->second = std::forward<VV>(value);
        Tuple& t = static_cast<Tuple&>(*it);
        auto raw = _order.iterator_to(t);
        if (raw != position._it && std::next(raw) != position._it) {
            _order.erase(raw);
            _order.insert(position._it, t);
        }
        return iterator(_order.iterator_to(t));
    }

    // Removes and frees the entry; returns the iterator to the entry that followed it.
    iterator erase(iterator position) {
        Tuple& t = static_cast<Tuple&>(*position);
        if (_index) _index->erase(&t);
        auto next = _order.erase(_order.iterator_to(t));
        delete &t;
        return iterator(next);
    }
    iterator erase(const_iterator position) {
        return erase(iterator(_order.iterator_to(const_cast<Tuple&>(static_cast<const Tuple&>(*position)))));
    }
    // 1 when the key's entry was removed, 0 when the key was missing.
    std::size_t erase(const K& key) {
        const Tuple* t = findTuple(key);
        if (!t) return 0;
        erase(iterator(_order.iterator_to(const_cast<Tuple&>(*t))));
        return 1;
    }

    // Removes every entry; values that are pointers are not deleted.
    void clear() {
        _index.reset();
        _keyBits = 0;
        // Entries lie apart on the heap: ask for the next one while this one (and what its
        // value holds) is freed.
        _order.clear_and_dispose([this](Tuple* t) {
            auto next = std::next(_order.iterator_to(*t));
            if (next != _order.end()) __builtin_prefetch(&*next);
            delete t;
        });
    }

    // Appends a copy of every entry of other, in other's order. On a map that is not empty,
    // keys it already has take other's value and keep their place.
    void copyFrom(const TOrderMap& other) {
        if (&other == this) return;
        if (empty() && !_index) {
            // other's keys are distinct: nothing to look up while copying.
            for (const Tuple& src : other._order) {
                _order.push_back(*new Tuple(src.first, src.second));
                _keyBits |= keyBit(src.first);
            }
            if (_order.size() > kLinear) makeIndex();
            return;
        }
        for (const Tuple& src : other._order) {
            auto [it, added] = tryEmplace(src.first);
            it->second = src.second;
        }
    }

    // Same entries by key and value, whatever the order of insertion.
    bool operator==(const TOrderMap& other) const {
        if (size() != other.size()) return false;
        for (const Tuple& a : _order) {
            const Tuple* b = other.findTuple(a.first);
            if (!b || !(a.second == b->second)) return false;
        }
        return true;
    }
    bool operator!=(const TOrderMap& other) const { return !(*this == other); }

    // Empties keys, then fills it with every key.
    void getKeys(std::set<K>& keys) const {
        keys.clear();
        for (const Tuple& t : _order) keys.insert(t.first);
    }

    std::size_t size() const { return _order.size(); }
    bool empty() const { return _order.empty(); }

private:
    template <class KeyLike>
    Tuple* linearFind(const KeyLike& key) const {
        for (const Tuple& t : _order)
            if (detail::sameKey(t.first, key)) return const_cast<Tuple*>(&t);
        return nullptr;
    }

    template <class KeyLike>
    const Tuple* findTuple(const KeyLike& key) const {
        if (!_index) return (_keyBits & keyBit(key)) ? linearFind(key) : nullptr;
        auto it = _index->find(key);
        return it == _index->end() ? nullptr : *it;
    }

    // Without an index: the entry with the next key after `from` (upward) or before it
    // (downward); from null starts at the lowest or highest key. Null when there is none.
    const Tuple* nextKey(const Tuple* from, bool upward) const {
        const detail::OrderMapLess less;
        const Tuple* best = nullptr;
        for (const Tuple& t : _order) {
            if (from && (upward ? !less(from->first, t.first) : !less(t.first, from->first))) continue;
            if (!best || (upward ? less(t.first, best->first) : less(best->first, t.first))) best = &t;
        }
        return best;
    }

    // Indexes every entry; on failure the map goes on without an index.
    void makeIndex() {
        try {
            auto index = std::make_unique<Index>();
            for (const Tuple& t : _order) index->insert(&t);
            _index = std::move(index);
        } catch (const std::bad_alloc&) {
        }
    }

    // The key's bit in _keyBits, taken from its length and a few of its bytes.
    template <class KeyLike>
    static uint64_t keyBit(const KeyLike& key) {
        if constexpr (std::is_convertible_v<const KeyLike&, std::string_view>) {
            const std::string_view k(key);
            uint64_t h = k.size();
            if (!k.empty())
                h |= uint64_t{static_cast<unsigned char>(k.front())} << 16 |
                     uint64_t{static_cast<unsigned char>(k[k.size() / 2])} << 24 |
                     uint64_t{static_cast<unsigned char>(k.back())} << 32;
            return uint64_t{1} << ((h * 0x9E3779B97F4A7C15ULL) >> 58);
        } else {
            return ~uint64_t{0};
        }
    }

    List _order;
    std::unique_ptr<Index> _index;
    // Without an index: the bits of every key added since the last clear (erased ones stay),
    // so most keys that are new need no search.
    uint64_t _keyBits = 0;
};

}  // namespace tesk::base
