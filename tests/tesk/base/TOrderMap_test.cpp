/*
 * Tests a map that iterates in insertion order, finds entries by key and can also be walked in key
 * order. Most tests build a small map, change it and compare content and order at once as a single
 * string. Since the order list and the key lookup describe the same entries, the tests check both
 * after changes. One test repeats this for sizes around kLinear, where the way of looking up
 * changes.
 */
#include "tesk/base/TOrderMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using tesk::base::TOrderMap;
using Map = TOrderMap<std::string, int>;

namespace {

// Entries b=1 and a=2 give "b=1 a=2 ": each entry is followed by a space, so expected strings end
// with one.
std::string order(const Map& m) {
    std::string s;
    for (const auto& e : m) s += e.first + "=" + std::to_string(e.second) + " ";
    return s;
}

// Fills through operator[], so a repeated key would keep its first place and take the last value.
Map make(std::initializer_list<std::pair<const char*, int>> entries) {
    Map m;
    for (const auto& [k, v] : entries) m[k] = v;
    return m;
}

}  // namespace

TEST(TOrderMap, KeepsInsertionOrderAndFindsByKey) {
    Map m;
    m["b"] = 1;
    m["a"] = 2;
    m["c"] = 3;
    EXPECT_EQ(order(m), "b=1 a=2 c=3 ");
    // The entry put in beforehand shows that getKeys replaces the content of the set instead of
    // adding to it.
    std::set<std::string> keys{"stale"};
    m.getKeys(keys);
    EXPECT_EQ(keys, (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(m.size(), 3u);

    ASSERT_NE(m.find("a"), m.end());
    EXPECT_EQ(m.find("a")->second, 2);
    // "a" is a key and a prefix of "ab"; a lookup has to compare whole keys.
    EXPECT_EQ(m.find("ab"), m.end());
    EXPECT_EQ(m.find(""), m.end());

    m["b"] = 10;  // an existing key keeps its place
    EXPECT_EQ(order(m), "b=10 a=2 c=3 ");
    EXPECT_EQ(m.erase("b"), 1u);
    m["b"] = 11;  // erased and set again: last
    EXPECT_EQ(order(m), "a=2 c=3 b=11 ");
}

TEST(TOrderMap, Erase) {
    Map m = make({{"a", 1}, {"b", 2}, {"c", 3}});
    EXPECT_EQ(m.erase("x"), 0u);
    EXPECT_EQ(order(m), "a=1 b=2 c=3 ");

    // Erasing by iterator returns the next entry in insertion order, or end after the last one,
    // while erasing by key returns the number of entries removed.
    auto next = m.erase(m.find("a"));
    ASSERT_NE(next, m.end());
    EXPECT_EQ(next->first, "b");
    EXPECT_EQ(m.erase(m.find("c")), m.end());  // the last entry
    EXPECT_EQ(order(m), "b=2 ");
    EXPECT_EQ(m.find("a"), m.end());
    EXPECT_EQ(m.size(), 1u);

    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.begin(), m.end());
    m["z"] = 1;
    EXPECT_EQ(order(m), "z=1 ");
}

TEST(TOrderMap, InsertBeforePosition) {
    // Inserting a key that exists moves its entry and overwrites the value: with a=1 b=2 c=3,
    // putting c=9 before a gives c=9 a=1 b=2. When a key is inserted before itself, the position
    // is the very entry being moved, so it must not be unlinked and then used as the target.
    struct Case {
        const char* name;
        const char* key;
        const char* before;  // nullptr: end
        const char* expected;
    };
    const Case cases[] = {
        {"existing key before begin moves to front", "c", "a", "c=9 a=1 b=2 "},
        {"last key at end stays", "c", nullptr, "a=1 b=2 c=9 "},
        {"first key at end moves last", "a", nullptr, "b=2 c=3 a=9 "},
        {"key before its own successor stays", "b", "c", "a=1 b=9 c=3 "},
        {"key before itself stays", "b", "b", "a=1 b=9 c=3 "},
        {"new key before middle", "n", "b", "a=1 n=9 b=2 c=3 "},
        {"new key at end", "n", nullptr, "a=1 b=2 c=3 n=9 "},
    };
    for (const Case& c : cases) {
        Map m = make({{"a", 1}, {"b", 2}, {"c", 3}});
        auto pos = c.before ? m.find(c.before) : m.end();
        auto it = m.insert(pos, c.key, 9);
        EXPECT_EQ(order(m), c.expected) << c.name;
        EXPECT_EQ(it->first, c.key) << c.name;
        EXPECT_EQ(m.find(c.key)->second, 9) << c.name;
        // The index still agrees with the list after the move.
        std::set<std::string> keys;
        m.getKeys(keys);
        EXPECT_EQ(keys.size(), m.size()) << c.name;
    }
}

TEST(TOrderMap, EqualityIgnoresInsertionOrder) {
    struct Case {
        const char* name;
        Map a, b;
        bool equal;
    };
    const Case cases[] = {
        {"same entries, other order", make({{"a", 1}, {"b", 2}}), make({{"b", 2}, {"a", 1}}), true},
        {"both empty", Map(), Map(), true},
        {"other value", make({{"a", 1}, {"b", 2}}), make({{"a", 1}, {"b", 3}}), false},
        {"other key", make({{"a", 1}, {"b", 2}}), make({{"a", 1}, {"c", 2}}), false},
        {"other size", make({{"a", 1}}), make({{"a", 1}, {"b", 2}}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        // Compared both ways, because a check that walks just one side would take a=1 as equal to
        // a=1 b=2.
        EXPECT_EQ(c.b == c.a, c.equal) << c.name;
    }
}

TEST(TOrderMap, CopiesAreDeepAndKeepOrder) {
    Map m = make({{"b", 1}, {"a", 2}});
    Map copy(m);
    copy["a"] = 20;
    copy["c"] = 3;
    EXPECT_EQ(order(m), "b=1 a=2 ");
    EXPECT_EQ(order(copy), "b=1 a=20 c=3 ");

    Map assigned = make({{"x", 7}});
    assigned = m;
    EXPECT_EQ(order(assigned), "b=1 a=2 ");
    const Map& self = assigned;
    // Assigning a map to itself must not empty it before its entries are copied.
    assigned = self;
    EXPECT_EQ(order(assigned), "b=1 a=2 ");

    Map moved(std::move(copy));
    EXPECT_EQ(order(moved), "b=1 a=20 c=3 ");
    // The source of a move is expected to be empty, not merely in some valid state.
    EXPECT_TRUE(copy.empty());
}

TEST(TOrderMap, KeyOrderWalkIsByteWise) {
    // Bytes compare as unsigned values: 'B' (0x42) comes before 'a' (0x61), and a key starting
    // with 0xC3 comes last, where signed characters would put it first.
    Map m = make({{"\xC3\xA9", 1}, {"b", 2}, {"ab", 3}, {"a", 4}, {"B", 5}});
    std::vector<std::string> keys;
    for (auto it = m.keyBegin(); it != m.keyEnd(); ++it) keys.push_back(it->first);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "b", "\xC3\xA9"}));
}

// Small maps search their entries, larger ones keep a sorted index: both must agree with the
// order list through adds, erases, copies and the key walk, on either side of the switch.
TEST(TOrderMap, LookupsAndKeyWalkAcrossIndexThreshold) {
    for (std::size_t n : {std::size_t{3}, Map::kLinear, Map::kLinear + 1, 3 * Map::kLinear}) {
        Map m;
        std::vector<std::string> inserted;
        for (std::size_t i = 0; i < n; ++i) {
            // Multiplying by 7 reaches each number below n once as long as n is no multiple of 7;
            // n = 10 gives 0 7 4 1 8 5 2 9 6 3. The size check below would fail on repeated keys.
            inserted.push_back("k" + std::to_string((i * 7) % n));  // not in key order
            m[inserted.back()] = static_cast<int>(i);
        }
        for (std::size_t i = 0; i < n; ++i) m[inserted[i]] += 0;  // present keys add nothing
        ASSERT_EQ(m.size(), n) << n;
        std::vector<std::string> walked;
        for (const auto& e : m) walked.push_back(e.first);
        EXPECT_EQ(walked, inserted) << n;

        std::vector<std::string> sorted(inserted);
        // Keys sort as text, so "k10" comes before "k2".
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> byKey, backward;
        for (auto it = m.keyBegin(); it != m.keyEnd(); ++it) byKey.push_back(it->first);
        // Steps back before reading, as keyEnd has no entry, and inserts at the front, so the
        // result is in ascending order again.
        for (auto it = m.keyEnd(); it != m.keyBegin();) backward.insert(backward.begin(), (--it)->first);
        EXPECT_EQ(byKey, sorted) << n;
        EXPECT_EQ(backward, sorted) << n;

        // Erase every other entry, then add them back: they come last and are found again.
        for (std::size_t i = 0; i < n; i += 2) EXPECT_EQ(m.erase(inserted[i]), 1u) << n;
        // The entries at even positions were erased, so just the odd ones may be found.
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(m.find(inserted[i]) != m.end(), i % 2 == 1) << n;
        Map reversed;
        // Testing before the decrement lets the unsigned index run from n - 1 down to 0 without
        // wrapping.
        for (std::size_t i = n; i-- > 0;) reversed[inserted[i]] = static_cast<int>(i);
        EXPECT_NE(m, reversed) << n;
        // Each key gets its position as value, as in the first fill. The maps now hold equal
        // entries in different orders and must compare equal.
        for (std::size_t i = 0; i < n; i += 2) m[inserted[i]] = static_cast<int>(i);
        EXPECT_EQ(m, reversed) << n;
        EXPECT_EQ(reversed, m) << n;
        EXPECT_EQ(m.findKey(std::string_view(inserted.back()))->second, static_cast<int>(n - 1)) << n;

        // At n = kLinear the extra entry takes the copy to kLinear + 1 while the source stays at
        // the limit, so the two must not share lookup state.
        Map copy(m);
        copy["extra"] = 1;
        EXPECT_EQ(copy.find("extra")->second, 1) << n;
        EXPECT_EQ(m.find("extra"), m.end()) << n;
        for (const auto& key : inserted) EXPECT_EQ(copy.find(key)->second, m.find(key)->second) << n;
    }
}

TEST(TOrderMap, ClearDoesNotDeletePointerValues) {
    int target = 5;
    TOrderMap<std::string, int*> m;
    EXPECT_EQ(m["p"], nullptr);  // a missing key gets the default value
    m["p"] = &target;
    m.clear();  // would crash under ASan if it deleted the stack object
    EXPECT_EQ(target, 5);

    TOrderMap<std::string, std::string> texts;
    TOrderMap<std::string, bool> flags;
    EXPECT_EQ(texts["k"], "");
    EXPECT_FALSE(flags["k"]);
}
