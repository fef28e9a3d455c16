/*
 * Checks how BindingTableReader walks through a device's address and network variable tables, and
 * where it stops. The reader gets its entries through a callback; here the callback plays a
 * scripted list of answers and runs their bytes through the HostNI decoders, so length and layout
 * are judged by the real decoding code. Each case then compares the verdict, the slots filled and
 * the number of queries. The plain form treats a refusal as a failure, while the expanded form
 * takes it as the end of a table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ZOV_driver/commission/BindingTableReader.h"

namespace tesk::lon_driver {
namespace {

using Bytes = std::vector<uint8_t>;

// One answer of the device: what came back and, for an answer with data, its bytes.
struct Answer {
    HostNI::QueryAnswer kind;
    Bytes bytes;
};

Answer none() { return {HostNI::QA_NoAnswer, {}}; }
Answer refused() { return {HostNI::QA_Refused, {}}; }
// QA_Entry says just that data came back; Device turns it into QA_Malformed when the decoder
// rejects the bytes.
Answer bytes(Bytes b) { return {HostNI::QA_Entry, std::move(b)}; }

// An address entry answer (subnet 5, node = index + 1); the expanded form leads with the index.
Answer address(bool expanded, int index) {
    // The node differs from the index by one, so a test can tell which answer landed in a slot.
    // Index 2 in the expanded form gives 00 02 01 03 03 0A 05.
    Bytes b = {0x01, static_cast<uint8_t>(index + 1), 0x03, 0x0A, 0x05};
    if (expanded) b.insert(b.begin(), {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)});
    return bytes(b);
}

// An NV (3 or 5 bytes) or alias (6 or 7 bytes) entry answer with selector 0x100 + index.
Answer nv(bool expanded, int index, bool alias) {
    // The selector sits in the low bits of the first byte and in the second: 0x41 and 0x02 make
    // 0x102.
    Bytes b = {0x41, static_cast<uint8_t>(index), 0x00};
    if (expanded) {
        b.insert(b.end(), {0xFF, 0xFF});
        if (alias) b.insert(b.end(), {0x00, 0x01});
        // Goes in last, in front of the finished entry. With these two bytes an expanded NV answer
        // has 7 bytes and an expanded alias answer 9.
        b.insert(b.begin(), {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)});
    } else {
        b[2] = 0x0F;
        if (alias) b.insert(b.end(), {0x01, 0x00, 0x01});
    }
    return bytes(b);
}

// Plays the answers in order, decoding them as the host network interface does; every query
// after the last answer is refused. Counts the queries.
struct Device {
    std::vector<Answer> answers;
    bool expanded = false;
    // Serves as position in the script and as the count that the tests check.
    size_t queries = 0;

    HostNI::QueryAnswer next(Bytes& out) {
        // Reading past the script looks like a refusal, which the expanded form accepts, so a
        // reader that asks too often is noticed by its query count.
        const Answer a = queries < answers.size() ? answers[queries] : refused();
        ++queries;
        out = a.bytes;
        return a.kind;
    }
    HostNI::QueryAnswer address(int32_t index, LtAddressConfiguration& entry) {
        Bytes b;
        const HostNI::QueryAnswer kind = next(b);
        if (kind != HostNI::QA_Entry) return kind;
        return HostNI::decodeAddressAnswer(b.data(), static_cast<int32_t>(b.size()), index, expanded, entry)
                   ? HostNI::QA_Entry
                   : HostNI::QA_Malformed;
    }
    HostNI::QueryAnswer nvConfig(int32_t index, bool alias, LtNetworkVariableConfiguration& entry) {
        Bytes b;
        const HostNI::QueryAnswer kind = next(b);
        if (kind != HostNI::QA_Entry) return kind;
        return HostNI::decodeNvConfigAnswer(b.data(), static_cast<int32_t>(b.size()), index, expanded, entry, alias)
                   ? HostNI::QA_Entry
                   : HostNI::QA_Malformed;
    }
};

// Entries read before a failure stay in the table, as the stored lists show. In the last case the
// query for index 1 is answered with entry 2: it is stored under 2, slot 1 stays empty and reading
// goes on behind it. An index at or before one already read, or 9 in a table of four, is an error
// and not an end.
TEST(BindingTableReader, AddressTableReadEndsOnWhatTheDeviceAnswers) {
    const struct {
        const char* name;
        bool expanded;
        std::vector<Answer> answers;
        bool ok;
        std::vector<int> stored;  // indexes in the table afterwards
    } cases[] = {
        {"plain: four entries", false, {address(false, 0), address(false, 1), address(false, 2), address(false, 3)},
         true, {0, 1, 2, 3}},
        {"plain: a refusal fails the read", false, {address(false, 0), address(false, 1), refused()}, false, {0, 1}},
        {"plain: an answer too short for an entry", false, {address(false, 0), bytes({1, 2, 3, 4})}, false, {0}},
        {"expanded: a refusal is the end of the table", true, {address(true, 0), address(true, 1), refused()}, true,
         {0, 1}},
        {"expanded: no answer at all fails", true, {address(true, 0), none()}, false, {0}},
        {"expanded: an answer without its index bytes", true, {address(false, 0)}, false, {}},
        {"expanded: an index behind the one asked", true, {address(true, 0), address(true, 0)}, false, {0}},
        {"expanded: an index past the table", true, {address(true, 0), address(true, 9)}, false, {0}},
        {"expanded: the device skips an unused entry", true, {address(true, 0), address(true, 2), address(true, 3)},
         true, {0, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device device{c.answers, c.expanded};
        AddressConfigTable table;
        // The caller sets the size, matching the 4 passed as first argument.
        table.count = 4;
        const bool ok = BindingTableReader::readAddressTable(
            4, c.expanded, [&](int32_t i, LtAddressConfiguration& e) { return device.address(i, e); }, table);
        EXPECT_EQ(c.ok, ok);
        std::vector<int> stored;
        for (const auto& entry : table.entries) {
            stored.push_back(entry.first);
            // The key in the map and the index inside the entry have to agree, also after a
            // skipped slot.
            EXPECT_EQ(entry.first, entry.second.getIndex());
            EXPECT_EQ(entry.first + 1, entry.second.getNode()) << "the entry read for that index";
        }
        EXPECT_EQ(c.stored, stored);
        EXPECT_LE(device.queries, 4u) << "one query per slot at most";
    }
}

// Both kinds share one table, with alias n at slot nvCount + n: with two NVs, alias 1 is slot 3.
// The plain form numbers its queries straight through 0 to 3, whereas the expanded form starts
// again at 0 for the aliases. When NV 1 is refused, the NVs end after slot 0, and alias 0 still
// goes to slot 2 and not to 1. The too short alias answer is an NV answer of 7 bytes where an
// alias needs 9.
TEST(BindingTableReader, NvConfigTableReadPutsAliasesBehindTheNvs) {
    const struct {
        const char* name;
        bool expanded;
        std::vector<Answer> answers;
        bool ok;
        std::vector<int> stored;
    } cases[] = {
        {"plain: two NVs, two aliases", false, {nv(false, 0, false), nv(false, 1, false), nv(false, 2, true),
                                               nv(false, 3, true)},
         true, {0, 1, 2, 3}},
        {"plain: four bytes are neither entry", false, {nv(false, 0, false), bytes({0x41, 0x01, 0x0F, 0x00})}, false,
         {0}},
        {"plain: no answer fails", false, {nv(false, 0, false), none()}, false, {0}},
        {"expanded: NVs, then aliases from their own index 0", true,
         {nv(true, 0, false), nv(true, 1, false), nv(true, 0, true), nv(true, 1, true)}, true, {0, 1, 2, 3}},
        {"expanded: a refused NV ends the NVs, the aliases follow", true,
         {nv(true, 0, false), refused(), nv(true, 0, true), refused()}, true, {0, 2}},
        {"expanded: an alias index past the alias table", true,
         {nv(true, 0, false), nv(true, 1, false), nv(true, 5, true)}, false, {0, 1}},
        {"expanded: an NV index behind the one asked", true, {nv(true, 0, false), nv(true, 0, false)}, false, {0}},
        {"expanded: an alias answer too short for an alias", true,
         {nv(true, 0, false), nv(true, 1, false), nv(true, 0, false)}, false, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device device{c.answers, c.expanded};
        NvConfigTable table;
        table.nvCount = 2;
        table.aliasCount = 2;
        const bool ok = BindingTableReader::readNvConfigTable(
            2, 2, c.expanded,
            [&](int32_t i, bool alias, LtNetworkVariableConfiguration& e) { return device.nvConfig(i, alias, e); },
            table);
        EXPECT_EQ(c.ok, ok);
        std::vector<int> stored;
        for (int i = 0; i < 4; ++i) {
            const LtNetworkVariableConfiguration* e = table.get(i);
            // Slots left out by a refusal are gaps, not failures; the stored list records which
            // ones were filled.
            if (e == nullptr) continue;
            stored.push_back(i);
            EXPECT_EQ(i, e->getIndex());
            // Slots 0 and 1 belong to the NVs, slots 2 and 3 to the aliases.
            EXPECT_EQ(i >= 2, e->isAlias());
        }
        EXPECT_EQ(c.stored, stored);
        // Two NVs and two aliases allow four queries, with none spent on asking again.
        EXPECT_LE(device.queries, 4u);
    }
}

}  // namespace
}  // namespace tesk::lon_driver
