#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set.hpp>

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

// One allocation per entry: key, value, its place in the order list and its node in the
// sorted index all live together, so the key is held once and removal needs no search.
template <class K, class V>
struct OrderMapTuple : TOrderMapEntry<K, V> {
    using TOrderMapEntry<K, V>::TOrderMapEntry;
    bi::list_member_hook<bi::link_mode<bi::normal_link>> orderHook;
    bi::set_member_hook<bi::link_mode<bi::normal_link>, bi::optimize_size<true>> indexHook;
};

template <class K, class V>
struct OrderMapKeyOf {
    using type = K;
    const type& operator()(const OrderMapTuple<K, V>& t) const { return t.first; }
};

template <class K, class V>
using OrderList = bi::list<OrderMapTuple<K, V>,
                           bi::member_hook<OrderMapTuple<K, V>, decltype(OrderMapTuple<K, V>::orderHook),
                                           &OrderMapTuple<K, V>::orderHook>,
                           bi::constant_time_size<true>>;

template <class K, class V>
using OrderIndex = bi::set<OrderMapTuple<K, V>,
                           bi::member_hook<OrderMapTuple<K, V>, decltype(OrderMapTuple<K, V>::indexHook),
                                           &OrderMapTuple<K, V>::indexHook>,
                           bi::key_of_value<OrderMapKeyOf<K, V>>, bi::compare<OrderMapLess>,
                           bi::constant_time_size<true>>;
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

// Map that keeps its entries in insertion order and finds them by key in logarithmic time
// (keys compared with K's less-than; for strings byte-wise). The map owns its entries and the
// values held in them; values that are pointers are never deleted by the map.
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

    // Walks the entries in ascending key order (what equality and the JSON order use).
    class const_key_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;
        reference operator*() const { return *_it; }
        pointer operator->() const { return &*_it; }
        const_key_iterator& operator++() { ++_it; return *this; }
        const_key_iterator& operator--() { --_it; return *this; }
        bool operator==(const const_key_iterator& o) const { return _it == o._it; }
        bool operator!=(const const_key_iterator& o) const { return _it != o._it; }

    private:
        friend class TOrderMap;
        explicit const_key_iterator(typename Index::const_iterator it) : _it(it) {}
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
    }

    // The value of the key; a missing key is first added at the end with a default value.
    V& operator[](const K& key) { return tryEmplace(key).first->second; }

    // The entry of the key and true when it was added (at the end, with a default value), or
    // the existing entry and false. KeyLike must compare with K (std::string_view for strings).
    template <class KeyLike>
    std::pair<iterator, bool> tryEmplace(const KeyLike& key) {
        typename Index::insert_commit_data commit;
        auto check = _index.insert_check(key, detail::OrderMapLess(), commit);
        if (!check.second) return {iterator(_order.iterator_to(*check.first)), false};
        Tuple* t = new Tuple(key);
        _order.push_back(*t);
        _index.insert_commit(*t, commit);
        return {iterator(_order.iterator_to(*t)), true};
    }

    iterator find(const K& key) {
        auto it = _index.find(key);
        return it == _index.end() ? end() : iterator(_order.iterator_to(*it));
    }
    const_iterator find(const K& key) const {
        auto it = _index.find(key);
        return it == _index.end() ? end() : const_iterator(_order.iterator_to(*it));
    }
    // find for any key type that compares with K, without building a K.
    template <class KeyLike>
    const_iterator findKey(const KeyLike& key) const {
        auto it = _index.find(key, detail::OrderMapLess());
        return it == _index.end() ? end() : const_iterator(_order.iterator_to(*it));
    }

    iterator begin() { return iterator(_order.begin()); }
    iterator end() { return iterator(_order.end()); }
    const_iterator begin() const { return const_iterator(_order.begin()); }
    const_iterator end() const { return const_iterator(_order.end()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    const_key_iterator keyBegin() const { return const_key_iterator(_index.begin()); }
    const_key_iterator keyEnd() const { return const_key_iterator(_index.end()); }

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
        auto next = _order.erase(_order.iterator_to(t));
        _index.erase(_index.iterator_to(t));
        delete &t;
        return iterator(next);
    }
    iterator erase(const_iterator position) {
        return erase(iterator(_order.iterator_to(const_cast<Tuple&>(static_cast<const Tuple&>(*position)))));
    }
    // 1 when the key's entry was removed, 0 when the key was missing.
    std::size_t erase(const K& key) {
        auto it = _index.find(key);
        if (it == _index.end()) return 0;
        erase(iterator(_order.iterator_to(*it)));
        return 1;
    }

    // Removes every entry; values that are pointers are not deleted.
    void clear() {
        _index.clear();
        _order.clear_and_dispose([](Tuple* t) { delete t; });
    }

    // Appends a copy of every entry of other, in other's order. On a map that is not empty,
    // keys it already has take other's value and keep their place.
    void copyFrom(const TOrderMap& other) {
        if (&other == this) return;
        for (const Tuple& src : other._order) {
            if (!_index.empty()) {
                auto it = _index.find(src.first);
                if (it != _index.end()) {
                    it->second = src.second;
                    continue;
                }
            }
            Tuple* t = new Tuple(src.first, src.second);
            _order.push_back(*t);
            _index.insert(*t);
        }
    }

    // Same entries by key and value, whatever the order of insertion.
    bool operator==(const TOrderMap& other) const {
        if (size() != other.size()) return false;
        for (auto a = _index.begin(), b = other._index.begin(); a != _index.end(); ++a, ++b) {
            if (_index.key_comp()(a->first, b->first) || _index.key_comp()(b->first, a->first)) return false;
            if (!(a->second == b->second)) return false;
        }
        return true;
    }
    bool operator!=(const TOrderMap& other) const { return !(*this == other); }

    // Empties keys, then fills it with every key.
    void getKeys(std::set<K>& keys) const {
        keys.clear();
        for (const Tuple& t : _index) keys.insert(keys.end(), t.first);
    }

    std::size_t size() const { return _order.size(); }
    bool empty() const { return _order.empty(); }

private:
    List _order;
    Index _index;
};

}  // namespace tesk::base
