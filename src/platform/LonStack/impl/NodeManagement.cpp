/*
 * Plays the device side of LonTalk network management for a simulated node. A packet's destination
 * is first matched against the node's domains, identity and address table, which yields the domain
 * index it came in on. Management requests are then carried out by request code, and network
 * variable messages by selector. All of them work directly on the LtSimDevice record passed in, so
 * what one request changes in a domain or table decides how the next packet is treated. Network
 * variable values and events go through NodeHooks, whose versions here use the record's own
 * values. Nothing here takes a lock, so the caller must keep other threads off the record.
 */
#include <cstring>

#include "platform/LonStack/LtReadOnlyData.h"
#include "platform/LonStack/impl/Network.h"

// A new device is unconfigured, has no network variables and is no router: routerType -1 makes the
// router requests 0x74, 0x76 and 0x7B fail. With nmVersion 1 the expanded commands are refused as
// well.
LtSimDevice::LtSimDevice()
    : modelNumber(0x80), nodeState(LT_STATE_UNCONFIGURED), offline(false), readWriteProtect(false),
      addresses(15), fullVersion{1, 0, 0, 0, 0}, nmVersion(1), nmCapabilities(0),
      selected(false), routerType(-1), routerMode(0), mute(false), responseDelayMs(0),
      receivedLimit(DEFAULT_RECEIVED_LIMIT), winkCount(0), resetCount(0), checksumCount(0) {
    domains[0].setIndex(0);
    domains[1].setIndex(1);
    // The vector builds identical entries, so each is told its place in the table here. The group
    // update (0x69) relies on that index when it overwrites an entry.
    for (size_t i = 0; i < addresses.size(); ++i) {
        addresses[i].setIndex(static_cast<int>(i));
    }
    // Router table queries and the read-only image copy these arrays out as they are, so they need
    // defined contents from the start.
    std::memset(routerTables, 0, sizeof routerTables);
    std::memset(encodedBuffers, 0, sizeof encodedBuffers);
}

// Gives the device nvCount network variables of one common length, where a length of 0 or less
// becomes 1. nvConfigs and nvValues grow in step because position i in one belongs to position i
// in the other.
LtSimDevice::LtSimDevice(const LtUniqueId& id, const LtProgramId& program, int nvCount, int nvLength)
    : LtSimDevice() {
    uniqueId = id;
    programId = program;
    for (int i = 0; i < nvCount; ++i) {
        nvConfigs.emplace_back(i, LtNetworkVariableConfiguration::NV_TYPE, 1);
        nvValues.emplace_back(static_cast<size_t>(nvLength > 0 ? nvLength : 1), 0);
    }
}

namespace lonstack::impl {

namespace {

// Success and failure response codes of a request code.
int successCode(int code) { return code < 0x60 ? (0x30 | (code & 0x0F)) : (0x20 | (code & 0x1F)); }
// Code 0x51 succeeds with 0x31 and fails with 0x11; 0x6D gives 0x2D and 0x0D. The mapping is not
// reversible: 0x53 and 0x73 both succeed with 0x33, so a response only makes sense next to its
// request.
int failureCode(int code) { return code < 0x60 ? (0x10 | (code & 0x0F)) : (code & 0x1F); }

// An index of one byte, or FF with two more; false when the bytes run out.
bool readIndex(const std::vector<uint8_t>& d, size_t& pos, int& index) {
    if (pos >= d.size()) {
        return false;
    }
    // FF is the marker of the long form, so one byte can name 0..254 and an index from 255 up
    // needs three bytes.
    if (d[pos] != 0xFF) {
        index = d[pos++];
        return true;
    }
    // The marker and both index bytes must be there: FF 01 2C gives index 300 and moves pos by 3.
    // On failure pos and index stay as they were.
    if (pos + 3 > d.size()) {
        return false;
    }
    index = (d[pos + 1] << 8) | d[pos + 2];
    pos += 3;
    return true;
}

// High byte first, result 0..65535. There is no length check here; callers make sure that d
// reaches pos + 1.
int index16(const std::vector<uint8_t>& d, size_t pos) { return (d[pos] << 8) | d[pos + 1]; }

// The mode picks the source: 0 the device's memory, 1 the read-only data, 2 the configuration, 3
// the status. Pass out empty, because modes 1 and 3 append to it while mode 2 sets its size.
bool readMemoryBytes(const LtSimDevice& node, int mode, int address, int count, std::vector<uint8_t>& out) {
    if (count < 0 || count > 255) {
        return false;
    }
    switch (mode) {
    case 0:
        return node.memory.read(static_cast<size_t>(address), static_cast<size_t>(count), out);
    case 1: {
        // The image is built afresh from the record's fields for each read, so it shows earlier
        // changes to them. Bytes past its end read as 0 instead of failing the request.
        uint8_t image[LtReadOnlyData::SIZE];
        readOnlyImage(node, image);
        for (int i = 0; i < count; ++i) {
            out.push_back(address + i < LtReadOnlyData::SIZE ? image[address + i] : 0);
        }
        return true;
    }
    case 2:
        // Unlike modes 1 and 3, a range that runs past the end is refused, not padded with zeros.
        if (address + count > LtConfigData::SIZE) {
            return false;
        }
        // Length 0 means "to the end" to the image: a read of nothing copies nothing.
        out.resize(static_cast<size_t>(count));
        if (count > 0) {
            node.config.toLonTalk(out.data(), address, count);
        }
        return true;
    case 3: {
        uint8_t status[LtStatus::LONTALK_LENGTH];
        node.status.toLonTalk(status);
        for (int i = 0; i < count; ++i) {
            out.push_back(address + i < LtStatus::LONTALK_LENGTH ? status[address + i] : 0);
        }
        return true;
    }
    default:
        return false;
    }
}

// Takes the modes of readMemoryBytes plus 7, but not 3: the status can be read this way and not
// written.
bool writeMemoryBytes(LtSimDevice& node, int mode, int address, const uint8_t* data, int count) {
    if (count <= 0) {
        return count == 0;  // the images read length 0 as "to the end": write nothing instead
    }
    switch (mode) {
    case 0:
    case 7: {
        // Mode 7 addresses 16-byte paragraphs.
        const int offset = mode == 7 ? address * 16 : address;
        // In mode 7 address 0x0010 becomes byte 256. The largest 16-bit address gives 1048560,
        // which still fits an int.
        return offset >= 0 && node.memory.write(static_cast<size_t>(offset), data, static_cast<size_t>(count));
    }
    case 1: {
        // Only the model number and program id of the read-only data can change, and only
        // without write protection; the Neuron ID stays.
        if (node.readWriteProtect || address < LtReadOnlyData::MODEL || address + count > LtReadOnlyData::SIZE) {
            return false;
        }
        uint8_t image[LtReadOnlyData::SIZE];
        readOnlyImage(node, image);
        // The new bytes are laid over a full image and both fields are then read back from it. A
        // write that covers only part of the program id therefore keeps its other bytes, and
        // anything else the range touched is dropped with the image.
        std::memcpy(image + address, data, static_cast<size_t>(count));
        node.modelNumber = image[LtReadOnlyData::MODEL];
        node.programId.set(image + LtReadOnlyData::PROGRAM_ID);
        return true;
    }
    case 2:
        if (address + count > LtConfigData::SIZE) {
            return false;
        }
        node.config.fromLonTalk(data, address, count);
        return true;
    default:
        return false;
    }
}

// Aliases are numbered after the network variables: with 10 NVs and 4 aliases, 0..9 are NVs and
// 10..13 aliases. The entry points into the node's own vector, so it is good only until that
// vector is resized. On false both outputs are untouched.
bool nvEntryOf(LtSimDevice& node, int index, LtNetworkVariableConfiguration*& entry, bool& alias) {
    const int nvCount = static_cast<int>(node.nvConfigs.size());
    if (index >= 0 && index < nvCount) {
        entry = &node.nvConfigs[static_cast<size_t>(index)];
        alias = false;
        return true;
    }
    const int aliasIndex = index - nvCount;
    if (aliasIndex >= 0 && aliasIndex < static_cast<int>(node.aliases.size())) {
        entry = &node.aliases[static_cast<size_t>(aliasIndex)];
        alias = true;
        return true;
    }
    return false;
}

// Works in one direction only: losing the last domain makes the node unconfigured, but gaining one
// does not configure it. That takes a set node mode request (0x6C) with mode 3.
void leaveIfNoDomain(LtSimDevice& node) {
    if (!node.domains[0].inUse() && !node.domains[1].inUse()) {
        node.nodeState = LT_STATE_UNCONFIGURED;
    }
}

// Replaces the whole domain entry. The slot comes from the index argument, and a bad index or too
// few bytes leave the old entry in place.
bool updateDomain(LtSimDevice& node, int index, const uint8_t* entry, size_t length) {
    if (index < 0 || index > 1 || length < LtDomainConfiguration::LONTALK_LENGTH) {
        return false;
    }
    LtDomainConfiguration config;
    config.fromLonTalk(entry, static_cast<int>(length));
    config.setIndex(index);
    node.domains[index] = config;
    // The new entry may itself describe an unused domain, so an update can also take the node out
    // of its last one.
    leaveIfNoDomain(node);
    return true;
}

// The expanded commands (code 0x70 with a sub-command).
bool expanded(LtSimDevice& node, NodeHooks& hooks, const std::vector<uint8_t>& d, std::vector<uint8_t>& r) {
    // d must not be empty; handleManagement treats an empty request as a wink and does not come
    // here with it.
    const int sub = d[0];
    // The NV index is in bytes 1 and 2 and the value starts at byte 3, so at least four bytes are
    // needed for a value of one byte.
    if (sub == 0x08 && d.size() >= 4) {
        return hooks.writeNv(node, index16(d, 1), d.data() + 3, static_cast<int>(d.size() - 3), LtIncomingAddress());
    }
    if ((sub != 0x25 && sub != 0x26) || d.size() < 4) {
        return false;
    }
    // 0x25 updates and 0x26 queries. Byte 1 names the table (2 domains, 3 addresses, 5 NV
    // configurations, 6 aliases), bytes 2 and 3 the index, and the entry of an update starts at
    // byte 4.
    const bool update = sub == 0x25;
    const int object = d[1];
    const int index = index16(d, 2);
    if (object == 0x02) {
        if (index < 0 || index > 1) {
            return false;
        }
        if (update) {
            return d.size() >= 4 && updateDomain(node, index, d.data() + 4, d.size() - 4);
        }
        uint8_t entry[LtDomainConfiguration::LONTALK_LENGTH];
        node.domains[index].toLonTalk(entry);
        // A query repeats the 16-bit index ahead of the entry; an update leaves r empty and is
        // answered by its code alone.
        r = {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
        r.insert(r.end(), entry, entry + sizeof entry);
        return true;
    }
    if (object == 0x03) {
        // An index put together from two bytes cannot be negative, so the upper bound is enough.
        if (index >= static_cast<int>(node.addresses.size())) {
            return false;
        }
        LtAddressConfiguration& entry = node.addresses[static_cast<size_t>(index)];
        if (update) {
            return entry.fromLonTalk(d.data() + 4, static_cast<int>(d.size() - 4));
        }
        uint8_t bytes[LtAddressConfiguration::LONTALK_LENGTH];
        entry.toLonTalk(bytes);
        r = {d[2], d[3]};
        r.insert(r.end(), bytes, bytes + sizeof bytes);
        return true;
    }
    if (object == 0x05 || object == 0x06) {
        // Object 6 counts aliases from 0, while nvEntryOf puts them after the NVs: with 10 NVs,
        // alias 2 is looked up as 12.
        const int nvIndex = object == 0x06 ? index + static_cast<int>(node.nvConfigs.size()) : index;
        LtNetworkVariableConfiguration* entry = nullptr;
        bool alias = false;
        // nvEntryOf would resolve an index past the last NV to an alias, so the alias flag has to
        // agree with the object that was asked for.
        if (!nvEntryOf(node, nvIndex, entry, alias) || alias != (object == 0x06)) {
            return false;
        }
        if (update) {
            // The bytes are parsed into a copy, so an entry that is too short or does not parse
            // leaves the stored one intact. This second entry format takes 7 bytes for an alias
            // and 5 for an NV.
            LtNetworkVariableConfiguration copy = *entry;
            const int need = alias ? 7 : 5;
            if (static_cast<int>(d.size()) - 4 < need || !copy.fromLonTalk(d.data() + 4, need, 2)) {
                return false;
            }
            // The entry keeps its place in the table whatever the parse did to the index.
            copy.setIndex(entry->getIndex());
            *entry = copy;
            return true;
        }
        uint8_t bytes[8];
        const int length = entry->toLonTalk(bytes, 2);
        r = {d[2], d[3]};
        r.insert(r.end(), bytes, bytes + length);
        return true;
    }
    return false;
}

}  // namespace

bool NodeHooks::readNv(LtSimDevice& node, int index, std::vector<uint8_t>& value) {
    if (index < 0 || index >= static_cast<int>(node.nvValues.size())) {
        return false;
    }
    value = node.nvValues[static_cast<size_t>(index)];
    return true;
}

// The stored value takes on the length of the data, so writing can change the size of an NV. Empty
// data is refused, and the sender's address plays no part here.
bool NodeHooks::writeNv(LtSimDevice& node, int index, const uint8_t* data, int length, const LtIncomingAddress&) {
    if (index < 0 || index >= static_cast<int>(node.nvValues.size()) || length <= 0) {
        return false;
    }
    std::vector<uint8_t>& value = node.nvValues[static_cast<size_t>(index)];
    value.assign(data, data + length);
    return true;
}

// Composes the read-only data from the record's separate fields. The image must have room for
// LtReadOnlyData::SIZE bytes.
void readOnlyImage(const LtSimDevice& node, uint8_t* image) {
    LtReadOnlyData ro;
    ro.setUniqueId(node.uniqueId);
    ro.setModelNumber(node.modelNumber);
    ro.setProgramId(node.programId);
    ro.setReadWriteProtect(node.readWriteProtect);
    ro.toLonTalk(image, 0, LtReadOnlyData::SIZE);
    // This must follow toLonTalk, which is given the whole image to fill and would otherwise
    // overwrite the buffer sizes.
    std::memcpy(image + LtReadOnlyData::BUFFER_SIZES, node.encodedBuffers, sizeof node.encodedBuffers);
}

// Returns the index of the domain the packet came in on, FLEX_DOMAIN_INDEX when it is taken
// outside the node's domains, or -1 when it is not for this node. Use `in` only after a result of
// 0 or more: the address format is set even for a refused packet, the domain and source are not.
int accepts(const LtSimDevice& node, const Packet& p, bool receiveAll, LtIncomingAddress& in) {
    int member = -1;
    // An invalid packet domain skips the loop and leaves member at -1. If both slots hold the same
    // domain, the first one counts.
    for (int i = 0; i < 2 && p.domain.isValid(); ++i) {
        if (node.domains[i].inUse() && node.domains[i].getDomain() == p.domain) {
            member = i;
            break;
        }
    }
    const bool configured = node.isConfigured();
    int result = -1;
    switch (p.address.getAddressType()) {
    case LT_AT_UNIQUE_ID:
        // A matching Neuron ID is enough in one of the node's own domains. In a foreign domain it
        // reaches the node only while that is unconfigured.
        if (p.address.getUniqueId() == node.uniqueId) {
            result = member >= 0 ? member : (!configured ? int(LtIncomingAddress::FLEX_DOMAIN_INDEX) : -1);
        }
        in.setAddressFormat(LT_AF_UNIQUE_ID);
        break;
    case LT_AT_SUBNET_NODE:
        // Both slots are compared in full instead of using member. If both hold the same domain,
        // as 1/5 in slot 0 and 1/9 in slot 1, a packet to 1/9 must give 1, while member would be
        // 0.
        for (int i = 0; i < 2 && configured; ++i) {
            const LtDomainConfiguration& d = node.domains[i];
            if (d.inUse() && d.getDomain() == p.domain && d.getSubnet() == p.address.getSubnet() &&
                d.getNode() == p.address.getNode()) {
                result = i;
                break;
            }
        }
        in.setAddressFormat(LT_AF_SUBNET_NODE);
        in.setDestSubnet(p.address.getSubnet());
        in.setDestNode(p.address.getNode());
        break;
    case LT_AT_BROADCAST:
        // Destination subnet 0 addresses the whole domain; any other must be the node's own subnet
        // in that domain.
        if (member >= 0 && configured &&
            (p.address.getSubnet() == 0 || node.domains[member].getSubnet() == p.address.getSubnet())) {
            result = member;
        } else if (!configured || receiveAll) {
            // An unconfigured node takes broadcasts of other domains and subnets too, and
            // receiveAll does the same for a configured one. A node in subnet 3 thus gets a
            // broadcast to subnet 4 only with receiveAll.
            result = member >= 0 ? member : int(LtIncomingAddress::FLEX_DOMAIN_INDEX);
        }
        in.setAddressFormat(LT_AF_BROADCAST);
        in.setDestSubnet(p.address.getSubnet());
        break;
    case LT_AT_GROUP:
        if (member >= 0 && configured) {
            // Membership comes from the address table. The domain index must match too, since the
            // same group number in the other domain is a different group.
            for (const LtAddressConfiguration& a : node.addresses) {
                if (a.getAddressType() == LT_AT_GROUP && a.getGroup() == p.address.getGroup() &&
                    a.getDomainIndex() == member) {
                    result = member;
                    break;
                }
            }
        }
        in.setAddressFormat(LT_AF_GROUP);
        in.setGroup(p.address.getGroup());
        break;
    default:
        break;
    }
    if (result >= 0) {
        in.setDomainIndex(result);
        in.setDomain(p.domain);
        in.setSubnet(p.srcSubnet);
        in.setNode(p.srcNode);
    }
    return result;
}

// Returns false only when a query id request (0x61) is to stay unanswered. A request that fails
// still returns true, with the failure code and an empty r.
bool handleManagement(LtSimDevice& node, NodeHooks& hooks, int code, const std::vector<uint8_t>& d,
                      int& responseCode, std::vector<uint8_t>& r) {
    r.clear();
    bool ok = false;
    // Checked before the switch, so a rejected code changes nothing in the node.
    if (node.rejectedCodes.count(code) != 0) {
        responseCode = failureCode(code);
        return true;
    }
    size_t pos = 0;
    int index = 0;
    switch (code) {
    case 0x51:    // query status
    case 0x56: {  // query status in the flex domain: the same answer
        // State and model number live outside the stored status, so they are filled into a copy
        // and the record stays unchanged.
        LtStatus status = node.status;
        status.setNodeState(node.reportedState());
        status.setModelNumber(node.modelNumber);
        r.resize(LtStatus::LONTALK_LENGTH);
        status.toLonTalk(r.data());
        ok = true;
        break;
    }
    case 0x53: {  // clear status: counters, reset cause and error log; the firmware version stays
        const int version = node.status.getVersionNumber();
        node.status = LtStatus();
        node.status.setVersionNumber(version);
        ok = true;
        break;
    }
    case 0x59:  // query full version
        r.assign(node.fullVersion, node.fullVersion + 5);
        ok = true;
        break;
    case 0x60:  // expanded network management (version 2 and up)
        if (node.nmVersion < 2 || d.empty()) {
            break;
        }
        if (d[0] == 0x01) {
            r = {0x01, static_cast<uint8_t>(node.nmVersion), static_cast<uint8_t>(node.nmCapabilities >> 8),
                 static_cast<uint8_t>(node.nmCapabilities)};
            ok = true;
        } else if (d[0] == 0x02 && d.size() >= 4) {
            ok = hooks.writeNv(node, index16(d, 1), d.data() + 3, static_cast<int>(d.size() - 3), LtIncomingAddress());
        }
        break;
    case 0x61: {  // query id
        if (d.empty()) {
            break;
        }
        const bool unconfigured = !node.isConfigured();
        const int selector = d[0];
        // Selector 0 asks for unconfigured nodes, 1 for nodes selected by an earlier 0x62, and 2
        // for nodes that are both.
        const bool match = (selector == 0 && unconfigured) || (selector == 1 && node.selected) ||
                           (selector == 2 && node.selected && unconfigured);
        if (!match) {
            return false;  // not selected: no answer
        }
        if (d.size() >= 5) {  // with a memory match: mode, offset, count, data
            std::vector<uint8_t> bytes;
            const int count = d[4];
            // The comparison runs over as many request bytes as were read from the node, so the
            // request must first be known to hold count bytes from position 5. A mismatch means
            // silence, the same as not being selected.
            if (d.size() < 5u + static_cast<size_t>(count) ||
                !readMemoryBytes(node, d[1], index16(d, 2), count, bytes) ||
                !std::equal(bytes.begin(), bytes.end(), d.begin() + 5)) {
                return false;
            }
        }
        r.assign(node.uniqueId.getData(), node.uniqueId.getData() + LT_UNIQUE_ID_LENGTH);
        r.insert(r.end(), node.programId.getData(), node.programId.getData() + LT_PROGRAM_ID_LENGTH);
        ok = true;
        break;
    }
    case 0x62:  // respond to query
        if (!d.empty()) {
            node.selected = d[0] != 0;
            ok = true;
        }
        break;
    case 0x63:  // update domain
        // Byte 0 is the slot and the entry follows it; updateDomain checks that the slot is 0 or
        // 1.
        ok = d.size() >= 1 + LtDomainConfiguration::LONTALK_LENGTH && updateDomain(node, d[0], d.data() + 1, d.size() - 1);
        break;
    case 0x64:  // leave domain
        if (!d.empty() && d[0] < 2) {
            // The whole entry is reset, key included, and the fresh one has to be told its slot
            // again. Leaving the last domain also makes the node unconfigured.
            node.domains[d[0]] = LtDomainConfiguration();
            node.domains[d[0]].setIndex(d[0]);
            leaveIfNoDomain(node);
            ok = true;
        }
        break;
    case 0x65:  // update key
        if (d.size() >= 7 && d[0] < 2) {
            node.domains[d[0]].setKey(d.data() + 1, 6);
            ok = true;
        }
        break;
    case 0x66:  // update address
        // readIndex must come first: it moves pos past the one or three index bytes, and the entry
        // starts there.
        if (readIndex(d, pos, index) && index < static_cast<int>(node.addresses.size()) &&
            d.size() >= pos + LtAddressConfiguration::LONTALK_LENGTH) {
            ok = node.addresses[static_cast<size_t>(index)].fromLonTalk(d.data() + pos, static_cast<int>(d.size() - pos));
        }
        break;
    case 0x67:  // query address
        if (readIndex(d, pos, index) && index < static_cast<int>(node.addresses.size())) {
            r.resize(LtAddressConfiguration::LONTALK_LENGTH);
            node.addresses[static_cast<size_t>(index)].toLonTalk(r.data());
            ok = true;
        }
        break;
    case 0x68: {  // query NV config
        LtNetworkVariableConfiguration* entry = nullptr;
        bool alias = false;
        if (readIndex(d, pos, index) && nvEntryOf(node, index, entry, alias)) {
            uint8_t bytes[8];
            const int length = entry->toLonTalk(bytes, 1);
            r.assign(bytes, bytes + length);
            ok = true;
        }
        break;
    }
    case 0x69:  // update group address
        if (d.size() >= LtAddressConfiguration::LONTALK_LENGTH) {
            // The request names no index: entries with the same group and domain index are
            // overwritten, and each keeps its own position. With no such entry the request fails.
            LtAddressConfiguration entry;
            entry.fromLonTalk(d.data(), static_cast<int>(d.size()));
            for (LtAddressConfiguration& a : node.addresses) {
                if (a.getAddressType() == LT_AT_GROUP && a.getGroup() == entry.getGroup() &&
                    a.getDomainIndex() == entry.getDomainIndex()) {
                    entry.setIndex(a.getIndex());
                    a = entry;
                    ok = true;
                }
            }
        }
        break;
    case 0x6A:  // query domain
        if (!d.empty() && d[0] < 2) {
            r.resize(LtDomainConfiguration::LONTALK_LENGTH);
            node.domains[d[0]].toLonTalk(r.data());
            ok = true;
        }
        break;
    case 0x6B: {  // update NV config
        LtNetworkVariableConfiguration* entry = nullptr;
        bool alias = false;
        if (readIndex(d, pos, index) && nvEntryOf(node, index, entry, alias)) {
            LtNetworkVariableConfiguration copy = *entry;
            // This first entry format needs 6 bytes for an alias and 3 for an NV, against 7 and 5
            // in the expanded command. readIndex leaves pos within the data, so the subtraction
            // below cannot wrap.
            const int need = alias ? 6 : 3;
            if (static_cast<int>(d.size() - pos) >= need && copy.fromLonTalk(d.data() + pos, need, 1)) {
                copy.setIndex(entry->getIndex());
                *entry = copy;
                ok = true;
            }
        }
        break;
    }
    case 0x6C:  // set node mode
        if (d.empty()) {
            break;
        }
        ok = true;
        if (d[0] == 0) {
            node.offline = true;
            hooks.event('f');
        } else if (d[0] == 1) {
            node.offline = false;
            hooks.event('n');
        } else if (d[0] == 2) {
            ++node.resetCount;
            // A reset brings the node back online and records its cause, but leaves the node state
            // and the tables alone.
            node.status.setResetCause(LtStatus::RESET_SOFTWARE);
            node.offline = false;
            hooks.event('r');
        } else if (d[0] == 3 && d.size() >= 2) {
            // The low three bits are the state and bit 3 means offline: 0x0C gives state 4,
            // offline. No event is raised for this mode.
            node.nodeState = d[1] & 0x07;
            node.offline = (d[1] & 0x08) != 0;
        } else {
            ok = false;
        }
        break;
    case 0x6D:  // read memory
        ok = d.size() >= 4 && readMemoryBytes(node, d[0], index16(d, 1), d[3], r);
        break;
    case 0x6E: {  // write memory: mode, address, count, form, data (mode 7: count in 16-byte units)
        if (d.size() < 5) {
            break;
        }
        // In mode 7 a count of 3 stands for 48 bytes, and the request must really carry them from
        // byte 5 on.
        const int count = d[0] == 7 ? d[3] * 16 : d[3];
        ok = static_cast<int>(d.size()) - 5 >= count && writeMemoryBytes(node, d[0], index16(d, 1), d.data() + 5, count);
        break;
    }
    case 0x6F:  // checksum recalculate
        ++node.checksumCount;
        ok = true;
        break;
    case 0x70:  // wink, or an expanded command
        // A wink works with any nmVersion; other contents count as an expanded command and need
        // version 2.
        if (d.empty() || (d.size() == 1 && d[0] == 0)) {
            ++node.winkCount;
            hooks.event('w');
            ok = true;
        } else if (node.nmVersion >= 2) {
            ok = expanded(node, hooks, d, r);
        }
        break;
    case 0x72: {  // query self-identification data
        if (d.size() < 3) {
            break;
        }
        const size_t offset = static_cast<size_t>(index16(d, 0));
        const size_t count = d[2];
        // The range must lie within the data or the request fails. The sum cannot overflow, with
        // an offset of at most 65535 and a count of at most 255.
        if (offset + count <= node.selfId.size()) {
            r.assign(node.selfId.begin() + static_cast<long>(offset), node.selfId.begin() + static_cast<long>(offset + count));
            ok = true;
        }
        break;
    }
    case 0x73: {  // NV fetch
        std::vector<uint8_t> value;
        if (readIndex(d, pos, index) && hooks.readNv(node, index, value)) {
            // The index goes back in the form it came in, one byte or three, followed by the
            // value.
            r.assign(d.begin(), d.begin() + static_cast<long>(pos));
            r.insert(r.end(), value.begin(), value.end());
            ok = true;
        }
        break;
    }
    case 0x74:  // router mode
        if (node.routerType >= 0 && !d.empty()) {
            node.routerMode = d[0];
            ok = true;
        }
        break;
    case 0x76:  // router table update
    case 0x7B: {  // router table query
        if (node.routerType < 0 || d.empty() || (code == 0x76 && d.size() < 9)) {
            break;
        }
        // Bit 6 and bit 7 choose the table and the low two bits one of its four 8-byte blocks:
        // 0xC2 gives routerTables[1][1] from byte 16.
        uint8_t* table = node.routerTables[(d[0] >> 6) & 1][(d[0] & 0x80) ? 1 : 0] + (d[0] & 0x03) * 8;
        if (code == 0x76) {
            std::memcpy(table, d.data() + 1, 8);
        } else {
            r.assign(table, table + 8);
        }
        ok = true;
        break;
    }
    default:
        break;
    }
    responseCode = ok ? successCode(code) : failureCode(code);
    // A step that failed midway may have left bytes in r, and a failure is answered without data.
    if (!ok) {
        r.clear();
    }
    return true;
}

// True means that a poll was answered, with responseCode and r filled, or that an update reached
// at least one input. For an update both outputs stay untouched.
bool handleNvMessage(LtSimDevice& node, NodeHooks& hooks, int code, const std::vector<uint8_t>& d,
                     const LtIncomingAddress& from, int& responseCode, std::vector<uint8_t>& r) {
    if (d.empty() || !node.isConfigured() || node.offline) {
        return false;
    }
    // The selector has 14 bits, the upper six from the message code: code 0x92 with a first byte
    // of 0x34 is an update for 0x1234, and 0xD2 is the poll for it.
    const int selector = ((code & 0x3F) << 8) | d[0];
    const bool poll = (code & 0x40) != 0;
    auto primaryOf = [&](const LtNetworkVariableConfiguration& c, int i) {
        return c.isAlias() ? c.getPrimary() : i;
    };
    // NVs first, then aliases, so a position below nvConfigs.size() is the NV's own index. These
    // are pointers into the node's vectors, which must not be resized by a hook while the loop
    // runs.
    std::vector<const LtNetworkVariableConfiguration*> entries;
    for (const auto& c : node.nvConfigs) {
        entries.push_back(&c);
    }
    for (const auto& c : node.aliases) {
        entries.push_back(&c);
    }
    // An update sent to this node alone (by subnet/node or Neuron ID) also reaches an input that
    // is not bound, by the unbound selector of its index: how a tool writes an NV it has not bound.
    const bool direct = from.getAddressFormat() == LT_AF_SUBNET_NODE || from.getAddressFormat() == LT_AF_UNIQUE_ID;
    bool any = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const LtNetworkVariableConfiguration& c = *entries[i];
        // An unbound entry is skipped for polls, and also for updates that came by group or
        // broadcast.
        if (!c.inUse() || c.getSelector() != selector || (!c.isBound() && (poll || !direct))) {
            continue;
        }
        const int nvIndex = i < node.nvConfigs.size() ? static_cast<int>(i) : primaryOf(c, static_cast<int>(i));
        if (nvIndex < 0 || nvIndex >= static_cast<int>(node.nvConfigs.size())) {
            continue;
        }
        // The direction is that of the primary NV, also when an alias matched.
        const bool output = node.nvConfigs[static_cast<size_t>(nvIndex)].getOutput();
        if (poll) {
            std::vector<uint8_t> value;
            // The first matching entry with a readable value answers the poll and ends the search;
            // its value follows the low selector byte.
            if (hooks.readNv(node, nvIndex, value)) {
                responseCode = code;
                r = {d[0]};
                r.insert(r.end(), value.begin(), value.end());
                return true;
            }
        } else if (!output && d.size() > 1) {
            // writeNv stands on the left of the || so that it runs for each matching input. The
            // other way round, the first success would keep later inputs with the same selector
            // from being written.
            any = hooks.writeNv(node, nvIndex, d.data() + 1, static_cast<int>(d.size() - 1), from) || any;
        }
    }
    return any;
}

}  // namespace lonstack::impl
