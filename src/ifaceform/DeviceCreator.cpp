/*
 * Builds a schema device from a LON interface file, or loads one directly from a JSON template.
 * For an interface file, the self-documentation is first turned into function blocks, then a
 * virtual block is added, and network variables, CPs and file CPs are placed into those blocks as
 * datapoints. The Build object carries the state of one run: the parsed file, the device, the
 * virtual block, the handle index and the datapoint count. The order matters, because a CP can
 * refer to a block or network variable by handle and finds it only if it is already there. The
 * public entry points turn exceptions into a false result.
 */
#include "ifaceform/DeviceCreator.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

#include "ifaceform/DeviceCreatorBuild.h"
#include "ifaceform/Util.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/json/JsonFileReader.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/StringUtils.h"
#include "varkind/AbstractType.h"
#include "varkind/FpType.h"
#include "varkind/Member.h"
#include "varkind/TypeManager.h"
#include "varkind/VarType.h"

using tesk::base::Logger;
using tesk::schema::fragment::DeviceDp;
using tesk::schema::fragment::DeviceFb;
using tesk::util::StringUtils;
using tesk::varkind::TypeId;

namespace tesk::ifaceform {

// These two property names are written by setFileCpAddress and read back by addDpToFb when it
// needs a distinct key, so both sides must use the same constants.
const std::string DeviceCreator::s_FILE_CP_FILE_INDEX = "fileIndex";
const std::string DeviceCreator::s_FILE_CP_FILE_OFFSET = "fileOffset";
// Type suffix of a block for which no profile was found. addDpToFb compares against it to choose
// programmatic names, so it has to stay identical in both places.
const std::string DeviceCreator::s_UnknownFbType = "0000000000000000-0/UnknownFb";
// Shared by all creators in the process and never reset, so keys that use it depend on how many
// were handed out before. It is atomic because separate creators may run at the same time.
std::atomic<int32_t> DeviceCreator::s_cpCounter{0};

namespace {

// Serves as both map key and label of the virtual block. GetFbsFromSelfdoc keeps its own blocks
// away from this key, since addVirtualFb deletes whatever is stored there.
const std::string kVirtualFbKey = "VirtualFb";

// Clamps instead of wrapping: an unsigned count of 3000000000 becomes 2147483647 and not a
// negative number.
int32_t toInt32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// Null arguments are accepted: no resource folder, and "fb" as the kind. The resulting prefix
// starts the type of each block made here and is stripped again before a profile lookup, so a
// block typed under another prefix resolves to no profile.
DeviceCreator::DeviceCreator(varkind::TypeManager* typeManager, const char* resourceDir, const char* kind,
                             bool labelKeys)
    : typeManager(typeManager),
      resourceDir(resourceDir != nullptr ? resourceDir : ""),
      fbTypePrefix(kind != nullptr ? std::string("/~/type/") + kind + "/LON/" : std::string("/~/type/fb/LON/")),
      labelKeys(labelKeys) {}

// Refuses a path with an embedded NUL, which fopen would cut short, and a path with a ".."
// component. With a resource folder set, the component check covers only paths that start with
// that folder; without one it covers the whole path.
bool DeviceCreator::isPathAllowed(const std::string& path) const {
    if (path.find('\0') != std::string::npos) return false;
    std::string below = path;
    if (!resourceDir.empty()) {
        // A path outside the resource folder is the caller's own choice.
        if (path.compare(0, resourceDir.size(), resourceDir) != 0) return true;
        below = path.substr(resourceDir.size());
    }
    // Walks the components between slashes. Only a component that is exactly ".." is refused, so
    // "a/..b/c" passes and "a/../c" does not. An empty component, as in "a//b", is accepted.
    size_t start = 0;
    while (start <= below.size()) {
        size_t end = below.find('/', start);
        if (end == std::string::npos) end = below.size();
        if (below.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// Returns true only when a file was found and built. With an invalid program id or no matching
// file, the device still receives its virtual block but the result is false, so false does not
// mean that the device is empty.
bool DeviceCreator::getDeviceFromXIF(schema::Device& device, const base::ProgId& programId, bool keepNames) {
    try {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("DeviceCreator::GetDeviceFromXIF: ProgId: '%s'\n", programId.toString().c_str());
        bool result = false;
        std::string path;
        if (programId.isValid() && Util::findXifFile(programId, path, resourceDir.c_str()))
            result = buildFromXifFile(device, path, keepNames);
        else
            (void)addVirtualFb(device);
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("DeviceCreator::GetDeviceFromXIF: ProgId: '%s' Created FBs: %d\n", programId.toString().c_str(),
                         static_cast<int>(device.getFb().size()));
        return result;
    } catch (const std::exception& e) {
        if (Logger::isEnabled(Logger::ERROR)) Logger::error("DeviceCreator::GetDeviceFromXIF: %s\n", e.what());
    } catch (...) {
        if (Logger::isEnabled(Logger::ERROR)) Logger::error("DeviceCreator::GetDeviceFromXIF: unknown exception\n");
    }
    return false;
}

// Same build as getDeviceFromXIF for a path the caller already knows, but without the fallback:
// when the path is refused or cannot be opened, no virtual block is added.
bool DeviceCreator::getDeviceFromXifFile(schema::Device& device, const std::string& path, bool keepNames) {
    try {
        return buildFromXifFile(device, path, keepNames);
    } catch (const std::exception& e) {
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("DeviceCreator::getDeviceFromXifFile: '%s': %s\n", path.c_str(), e.what());
    } catch (...) {
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("DeviceCreator::getDeviceFromXifFile: '%s': unknown exception\n", path.c_str());
    }
    return false;
}

// Does the work for both interface file entry points and may throw; they do the catching. A
// refused or unopenable path returns false before the device is touched.
bool DeviceCreator::buildFromXifFile(schema::Device& device, const std::string& path, bool keepNames) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DeviceCreator::getDeviceFromXifFile 1: %s\n", path.c_str());
    if (!isPathAllowed(path)) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("DeviceCreator::getDeviceFromXifFile: refused path '%s'\n", path.c_str());
        return false;
    }
    // Opening the file once up front separates a missing file from a damaged one, because the
    // result of the read below is not evaluated.
    if (FILE* probe = std::fopen(path.c_str(), "r"))
        std::fclose(probe);
    else
        return false;

    // The reader keeps the records it read before a fault, so a file that is only partly
    // understood still yields a device from that part. The build refers to this reader, which
    // therefore has to outlive it.
    CIfaceFormer former;
    (void)former.read_xif_file(path);
    const unsigned* nc = former.info.networkConfig;
    Build build(former, device, keepNames);
    build.programId.set(former.info.programId);
    schema::Device::Meta& meta = device.getMeta();
    meta.setProgramId(build.programId.toString());
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DeviceCreator::getDeviceFromXifFile 2: program id: %s\n", build.programId.toString().c_str());

    // Two passes: the first only measures, including the closing NUL, and the second copies. The
    // reader stops joining at kJoinLimit and then writes no NUL, so the zero-filled vector is what
    // guarantees the end of the string.
    unsigned length = 0;
    (void)CIfaceFormer::process_data(former.info.selfDoc, &length, nullptr, 0);
    if (length > 0) {
        std::vector<char> text(length, '\0');
        (void)CIfaceFormer::process_data(former.info.selfDoc, nullptr, text.data(), length);
        const std::string selfDoc(text.data());
        meta.setDescription(selfDoc);
        build.fbCount = GetFbsFromSelfdoc(build, selfDoc);
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DeviceCreator::getDeviceFromXifFile 3:\n");

    // The configuration values are unsigned, so they are clamped before they go into the signed
    // fields.
    meta.setMaxDynamicFb(toInt32(nc[42]));
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DeviceCreator::getDeviceFromXifFile 4:\n");

    schema::Object::Extension& extension = device.addExtension();
    const std::string extended = nc[24] != 0 ? "true" : "false";
    extension["UseExtendedCommandSet"] = extended;
    extension["TemplateUrl"] = path;
    std::unique_ptr<schema::fragment::deviceaddress::Object> address(new schema::fragment::deviceaddress::Object());
    address->getValue()["UseExtendedCommandSet"] = json::Value(extended);
    // Entry 19 decides whether the constraints are written at all; entry 25 supplies the value
    // when it is not zero, otherwise entry 19 does. With 19 = 1 and 25 = 0 the text is "1".
    // Extension and address receive the same text.
    if (nc[19] != 0) {
        const std::string constraints = StringUtils::toString(nc[25] != 0 ? nc[25] : nc[19]);
        extension["BindingConstraints"] = constraints;
        address->getValue()["BindingConstraints"] = json::Value(constraints);
    }
    meta.setAddress(address.release());
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DeviceCreator::getDeviceFromXifFile 5:\n");

    // Must come before the datapoints, since getRelatedFb falls back to this block when a
    // reference leads nowhere. It comes after the self-documentation blocks, which leave its key
    // free.
    build.virtualFb = addVirtualFb(device);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DeviceCreator::getDeviceFromXifFile 6:\n");

    // Network variables go first: relation 2 of a CP is resolved through build.handles, which
    // addDpToFb fills as datapoints are stored.
    const int64_t elements = InitDpsFromXIF(build);
    InitCpsFromXIF(build);
    InitFileCpsFromXIF(build);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DeviceCreator::getDeviceFromXifFile 7:\n");

    // What remains for dynamic datapoints is the configured number minus the elements already
    // used: 62 with 10 used leaves 52. The subtraction is done in 64 bits and floored at 0, so a
    // file that uses more than it declares does not wrap around.
    meta.setMaxDynamicDp(toInt32(std::max<int64_t>(0, static_cast<int64_t>(nc[22]) - elements)));
    return true;
}

// Loads a complete device from JSON, without any of the interface file steps. fromJson works
// directly on the caller's device, and nothing is rolled back here when it reports failure; its
// collected errors go to the log.
bool DeviceCreator::getDeviceFromTemplate(schema::Device& device, const std::string& path) {
    try {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("DeviceCreator::getDeviceFromTemplate: File: '%s'\n", path.c_str());
        if (path.empty()) return false;
        if (!isPathAllowed(path)) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("DeviceCreator::getDeviceFromTemplate: refused path '%s'\n", path.c_str());
            return false;
        }
        json::Value value;
        if (!json::JsonFileReader().load(path.c_str(), value)) {
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("failed to parse devConfig file '%s'\n", path.c_str());
            return false;
        }
        base::JsonParsingStack stack;
        const bool ok = device.fromJson(value, stack);
        if (!ok && Logger::isEnabled(Logger::WARN))
            Logger::warning("DeviceCreator::getDeviceFromTemplate: '%s': %s\n", path.c_str(),
                            stack.getErrorString().c_str());
        return ok;
    } catch (const std::exception& e) {
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("DeviceCreator::getDeviceFromTemplate: '%s': %s\n", path.c_str(), e.what());
    } catch (...) {
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("DeviceCreator::getDeviceFromTemplate: '%s': unknown exception\n", path.c_str());
    }
    return false;
}

// The device's map owns the block and the returned pointer only borrows it. A second call for the
// same device deletes the earlier block, so a pointer kept from the first call, such as
// build.virtualFb, is then no longer valid.
DeviceFb* DeviceCreator::addVirtualFb(schema::Device& device) const {
    std::unique_ptr<DeviceFb> fb(new DeviceFb());
    DeviceFb::Meta& meta = fb->getMeta();
    meta.setDescription("Virtual Functional Block");
    meta.setHandle(s_VIRTUAL_FUNCTIONBLOCK_INDEX);
    meta.setType(fbTypePrefix + "0000000000000000-0/VirtualFb");
    meta.setLabel(kVirtualFbKey);
    DeviceFb*& slot = device.getFb()[kVirtualFbKey];
    delete slot;
    slot = fb.release();
    return slot;
}

// Reads digits from pos and also consumes the character after them, which is returned as
// terminator, or -1 at the end of the text. On "12[3]" the first call gives 12 with '[' and the
// second gives 3 with ']'. Without a digit the result is 0, so callers can tell a missing number
// only by the terminator.
int32_t DeviceCreator::GetNumber(const std::string& text, size_t& pos, int& terminator) {
    int64_t value = 0;
    while (pos < text.size() && isDigit(static_cast<unsigned char>(text[pos]))) {
        // Saturates at INT32_MAX. Because the value is capped after each digit, the 64-bit product
        // cannot overflow however many digits follow.
        value = std::min<int64_t>(value * 10 + (text[pos] - '0'), INT32_MAX);
        ++pos;
    }
    if (pos < text.size())
        terminator = static_cast<unsigned char>(text[pos++]);
    else
        terminator = -1;
    return static_cast<int32_t>(value);
}

// Parses one reference expression and appends its indices to queue; limit is exclusive. On false
// the queue may already hold the first index, so a caller must not take an unchanged queue for
// granted. terminator tells the caller what followed the expression.
bool DeviceCreator::GetIdRange(const std::string& text, size_t& pos, int32_t limit, IndexQueue& queue, bool cpMode,
                               int& terminator) {
    const int32_t first = GetNumber(text, pos, terminator);
    if (first >= limit) return false;
    // In CP mode "3-7" queues only 3; the end is read to move past it and to check it against
    // limit. Outside CP mode the same text queues 3, 4, 5, 6 and 7, and '~' expands in both modes.
    if (terminator == '-' && cpMode) {
        const int32_t last = GetNumber(text, pos, terminator);
        if (last >= limit) return false;
        queue.push_back(first);
        return true;
    }
    if (terminator == '~' || terminator == '-') {
        const int32_t last = GetNumber(text, pos, terminator);
        // A reversed range is refused, and since both ends are below limit the loop appends at
        // most limit entries.
        if (last >= limit || last < first) return false;
        for (int32_t i = first; i <= last; ++i) queue.push_back(i);
        return true;
    }
    // A single dot ends the expression and leaves pos on what follows it, for the caller to read.
    // After a double dot, the numbers joined by dots are consumed but not queued: "3..5.7" gives
    // only 3.
    if (terminator == '.') {
        queue.push_back(first);
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            do {
                (void)GetNumber(text, pos, terminator);
            } while (terminator == '.');
        }
        return true;
    }
    // A list needs a double slash after its first number: "2//5/9" queues 2, 5 and 9. Later
    // numbers at or above limit are skipped, and the call succeeds only if at least one of them
    // was accepted.
    if (terminator == '/') {
        queue.push_back(first);
        if (pos >= text.size() || text[pos] != '/') return false;
        ++pos;
        bool any = false;
        do {
            const int32_t next = GetNumber(text, pos, terminator);
            if (next < limit) {
                queue.push_back(next);
                any = true;
            }
        } while (terminator == '/');
        return any;
    }
    queue.push_back(first);
    return true;
}

// Creates the blocks declared in the self-documentation and returns how many were made. The text
// must start with "&3.", any one character and '@'; otherwise there are no blocks.
// "&3.2@0Node,1[2]Lamp;" gives Node, Lamp[0] and Lamp[1] with handles 0, 1 and 2. The handle is
// the running position, not the number in the text, which is used only to find the profile.
int32_t DeviceCreator::GetFbsFromSelfdoc(Build& build, const std::string& text) {
    if (text.size() < 5 || text.compare(0, 3, "&3.") != 0 || text[4] != '@') return 0;
    // Marks a name that follows the closing bracket of an element count.
    constexpr int kNameFollows = -2;
    const std::string prefix = build.programId.toString() + "-6";
    schema::Device::FbMap& blocks = build.device.getFb();
    const size_t n = text.size();
    size_t pos = 5;
    int32_t count = 0;
    bool last = false;
    while (!last && pos < n) {
        while (pos < n && StringUtils::isSpace(text[pos])) ++pos;
        if (pos >= n || text[pos] == ';') break;
        int t = 0;
        const int32_t key = GetNumber(text, pos, t);
        bool hasCount = false;
        int32_t elements = 1;
        if (t == '[') {
            hasCount = true;
            // A count of 0 creates no block for this entry. A huge count is harmless to the loop
            // below, which stops at kMaxFunctionBlocks. If the bracket is not closed, the
            // character that ended the number is treated like one found after a plain key.
            elements = GetNumber(text, pos, t);
            if (t == ']') t = kNameFollows;
        }
        std::string name;
        if (t == ';' || t == -1) {
            last = true;
        } else if (t != ',') {
            // A blank after the number separates it from the name; any other character
            // already belongs to the name.
            const size_t start = t == kNameFollows || StringUtils::isSpace(static_cast<char>(t)) ? pos : pos - 1;
            size_t end = text.find_first_of(",;", start);
            if (end == std::string::npos) end = n;
            // An overlong name ends the parsing, but the blocks created so far stay and are
            // counted.
            if (end - start > 9999) return count;
            name = text.substr(start, end - start);
            pos = end;
            if (pos >= n || text[pos] == ';') last = true;
            if (pos < n) ++pos;
        }

        TypeId profile = TypeId::None;
        if (typeManager != nullptr) {
            profile = typeManager->searchFpType(prefix, key);
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DeviceCreator::GetFbsFromSelfdoc: SearchFpType with Prefix: %s, typeId: %d has %s found "
                              "a type with: '%s'\n",
                              prefix.c_str(), key, profile ? "" : "NOT", typeManager->toFullTypeId(profile, false).c_str());
        }
        for (int32_t i = 0; i < elements; ++i) {
            if (count >= kMaxFunctionBlocks) {
                if (Logger::isEnabled(Logger::INFO))
                    Logger::info("DeviceCreator::GetFbsFromSelfdoc: more than %d function blocks, the rest is left out\n",
                                 static_cast<int>(kMaxFunctionBlocks));
                return count;
            }
            std::string label = name;
            // An unnamed block is labelled with its profile's id or, without a profile, with its
            // handle. The array index is added afterwards, so the description keeps the label
            // without it.
            if (label.empty()) label = profile ? profile.getId() : StringUtils::toString(count);
            const std::string description = profile ? profile.getId() : label;
            if (hasCount) label = addArrayIndex(label, i);
            std::unique_ptr<DeviceFb> fb(new DeviceFb());
            DeviceFb::Meta& meta = fb->getMeta();
            meta.setLabel(label);
            meta.setDescription(description);
            meta.setType(fbTypePrefix + (profile ? profile.toString() : s_UnknownFbType));
            meta.setHandle(count);
            // Blocks of equal labels, and one labelled like the virtual block, keep their own keys.
            std::string blockKey = label;
            if (blockKey == kVirtualFbKey || blocks.find(blockKey) != blocks.end()) {
                // A second "Lamp" with handle 3 gets the key "Lamp_3", and underscores are added
                // while that is taken too. Only the key changes; the label stays "Lamp". The slot
                // fetched below is therefore always new and no existing block is overwritten.
                blockKey = label + "_" + StringUtils::toString(count);
                while (blockKey == kVirtualFbKey || blocks.find(blockKey) != blocks.end()) blockKey += "_";
            }
            DeviceFb*& slot = blocks[blockKey];
            slot = fb.release();
            ++count;
        }
    }
    return count;
}

// Once build.blocksIndexed is set, only the index is consulted, so a block added to the device
// later must be entered there as well. Before that, the device's blocks are searched one by one.
// Returns null for an unknown handle.
DeviceFb* DeviceCreator::getFb(Build& build, int32_t handle) const {
    if (build.blocksIndexed) {
        auto it = build.blocks.find(handle);
        return it != build.blocks.end() ? it->second : nullptr;
    }
    for (auto& entry : build.device.getFb())
        if (entry.second != nullptr && entry.second->getMeta().getHandle() == handle) return entry.second;
    return nullptr;
}

// Resolves a handle in two steps, first to the owning block and key, then to the datapoint in that
// block's map. key is written only on success.
DeviceDp* DeviceCreator::getDp(Build& build, int32_t handle, std::string& key) const {
    auto it = build.handles.find(handle);
    if (it == build.handles.end()) return nullptr;
    auto dp = it->second.first->getDp().find(it->second.second);
    if (dp == it->second.first->getDp().end() || dp->second == nullptr) return nullptr;
    key = it->second.second;
    return dp->second;
}

DeviceFb* DeviceCreator::getFbFromNvIndex(Build& build, int32_t handle) const {
    auto it = build.handles.find(handle);
    return it != build.handles.end() ? it->second.first : nullptr;
}

// Picks the block for one element of a datapoint: relation 1 takes the front entry as a block
// handle, relation 2 as the handle of a network variable whose block is used. Any other relation,
// an empty queue or an unknown handle leads to the virtual block. The call consumes queue entries,
// so it must run once per element and in element order.
DeviceFb* DeviceCreator::getRelatedFb(Build& build, IndexQueue& queue, int32_t relation, uint32_t elementCount,
                                      uint32_t elementIndex, DeviceDp& dp, std::string& relatedKey) const {
    DeviceFb* fb = nullptr;
    if (!queue.empty()) {
        if (relation == 1) {
            fb = getFb(build, queue.front());
        } else if (relation == 2) {
            std::string key;
            if (getDp(build, queue.front(), key) != nullptr) {
                fb = getFbFromNvIndex(build, queue.front());
                relatedKey = key;
                // Only CP configurations can store the relation; for other datapoints the cast
                // gives null and just the block and relatedKey are used.
                if (auto* cp = dynamic_cast<schema::fragment::dp::cfg::DriverCpCfg*>(&dp.getCfg()))
                    cp->setRelatesTo(key);
            }
        }
        // Each element takes one entry, and the last entry serves all remaining elements. With
        // entries 4 and 7 and four elements, element 0 gets 4, elements 1 to 3 get 7, and the
        // queue is empty afterwards, ready for the next datapoint.
        if (queue.size() > 1 || elementIndex + 1 >= elementCount) queue.pop_front();
    }
    return fb != nullptr ? fb : build.virtualFb;
}

// Index 1 and offset 16 give "CP_1_16".
std::string DeviceCreator::getFileCpName(int64_t fileIndex, int64_t offset) {
    return "CP_" + StringUtils::toString(fileIndex) + "_" + StringUtils::toString(offset);
}

std::string DeviceCreator::addArrayIndex(const std::string& name, int32_t index) {
    return name + "[" + StringUtils::toString(index) + "]";
}

// Finds the type and programmatic name of a network variable from its member number in the block's
// profile. progName is written only when a member was found, so a caller's earlier value survives
// a miss.
TypeId DeviceCreator::getTypeIdByFbMemberIndex(const std::string& fbType, int32_t member, bool base,
                                               std::string& progName) const {
    if (typeManager == nullptr || fbType.compare(0, fbTypePrefix.size(), fbTypePrefix) != 0) return TypeId::None;
    TypeId profileId;
    profileId.fromString(fbType.substr(fbTypePrefix.size()));
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DeviceCreator::getTypeIdByFbMemberIndex: FPTtype: '%s'\n", profileId.toString().c_str());
    // The virtual and the unknown block name no profile: nothing to look up.
    if (profileId.getType() != varkind::RT_Fp) return TypeId::None;
    const varkind::FpType* profile = typeManager->getFpType(profileId);
    if (profile == nullptr) return TypeId::None;
    // With base set, the member is looked up in the base profile. A profile without a base that is
    // flagged F_StdProfile stands in for its own base; any other profile without one gives None.
    if (!base || (!profile->hasBase() && profile->hasFlag(varkind::AbstractType::F_StdProfile))) {
        const varkind::DpRef* ref = profile->getDpRefByMember(varkind::DpRef::DT_Nv, member);
        if (ref == nullptr) return TypeId::None;
        progName = ref->name;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DeviceCreator::getTypeIdByFbMemberIndex: Found type: %s from Index: %d with ProgName: '%s'\n",
                          ref->typeId.toString().c_str(), member, progName.c_str());
        return ref->typeId;
    }
    if (!profile->hasBase()) return TypeId::None;
    const varkind::FpType* baseProfile = typeManager->getFpType(profile->getBase());
    if (baseProfile == nullptr) return TypeId::None;
    const varkind::DpRef* ref = baseProfile->getDpRefByMember(varkind::DpRef::DT_Nv, member);
    if (ref == nullptr) return TypeId::None;
    progName = ref->name;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DeviceCreator::getTypeIdByFbMemberIndex: Found base type: %s from Index: %d with ProgName: '%s'\n",
                      ref->typeId.toString().c_str(), member, progName.c_str());
    return ref->typeId;
}

// Finds a CP type by index, then tries to name it through the block's profile. The type is
// returned even when the profile does not list it; in that case progName is left as it was.
TypeId DeviceCreator::getTypeIdByCpMemberIndex(int32_t cpIndex, const std::string& fbType,
                                               const base::ProgId& programId, char scope,
                                               const std::string& relatedKey, std::string& progName) const {
    if (typeManager == nullptr) return TypeId::None;
    std::string prefix = programId.toString() + "-" + scope;
    TypeId type = typeManager->getTypeIdByIndex(prefix, varkind::RT_Cp, cpIndex);
    // The full program id is tried first. If it yields nothing or only a Scope_0 type, the lookup
    // is repeated with the shorter program id prefix, and a hit there wins.
    if (!type || type.getScope() == TypeId::Scope_0) {
        const std::string other = programId.getPrefix() + "-" + scope;
        const TypeId again = typeManager->getTypeIdByIndex(other, varkind::RT_Cp, cpIndex);
        // A standard type found first stays when the second lookup finds nothing.
        if (again) {
            type = again;
            prefix = other;
        }
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DeviceCreator::getTypeIdByCpMemberIndex: Index: %d Pid: '%s', type: '%s'\n", cpIndex,
                      prefix.c_str(), type ? type.toString().c_str() : "NO Type found");
    if (!type || fbType.compare(0, fbTypePrefix.size(), fbTypePrefix) != 0) return type;
    TypeId profileId;
    profileId.fromString(fbType.substr(fbTypePrefix.size()));
    if (profileId.getType() != varkind::RT_Fp) return type;
    const varkind::FpType* profile = typeManager->getFpType(profileId);
    if (profile == nullptr) return type;
    if (const varkind::DpRef* ref = profile->getDpRefByTypeId(varkind::DpRef::DT_Cp, type, relatedKey)) {
        progName = ref->name;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DeviceCreator::getTypeIdByCpMemberIndex: Found ProgrammaticName: '%s' from Dptype: '%s'\n",
                          progName.c_str(), type.toString().c_str());
        return type;
    }
    // The profile's own CP entries take precedence; the base profile is asked only when they hold
    // no match.
    if (!profile->hasBase()) return type;
    const varkind::FpType* baseProfile = typeManager->getFpType(profile->getBase());
    if (baseProfile == nullptr) return type;
    if (const varkind::DpRef* ref = baseProfile->getDpRefByTypeId(varkind::DpRef::DT_Cp, type, relatedKey)) {
        progName = ref->name;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DeviceCreator::getTypeIdByCpMemberIndex: Found base ProgrammaticName: '%s' from Dptype: "
                          "'%s'\n",
                          progName.c_str(), type.toString().c_str());
    }
    return type;
}

// A CP type flagged F_Inheriting takes the type of the network variable it refers to, provided
// that variable is already stored and its value type resolves; otherwise the given type is
// returned. It only looks at the front entry, which getRelatedFb may remove, so on a shared queue
// this has to be asked first.
TypeId DeviceCreator::inheritedType(Build& build, const TypeId& type, int32_t relation,
                                    const IndexQueue& references) const {
    if (typeManager == nullptr || !type || relation != 2 || references.empty()) return type;
    const varkind::AbstractType* cpType = typeManager->getType(type);
    if (cpType == nullptr || !cpType->hasFlag(varkind::AbstractType::F_Inheriting)) return type;
    std::string key;
    const DeviceDp* nv = getDp(build, references.front(), key);
    if (nv == nullptr) return type;
    const TypeId nvType = typeManager->toTypeId(nv->getCfg().getValueType());
    return nvType ? nvType : type;
}

// Index 0 counts as "no standard type" and is answered without a lookup.
TypeId DeviceCreator::standardNvType(unsigned index) const {
    if (typeManager == nullptr || index == 0) return TypeId::None;
    return typeManager->getTypeIdByIndex(std::string(), varkind::RT_Nv, toInt32(index));
}

// Falls back to the bytes as text when there is no type or the type manager cannot convert them,
// so value is set in either case.
void DeviceCreator::rawToValue(const TypeId& type, const base::Buffer& raw, json::Value& value) const {
    if (typeManager != nullptr && type && typeManager->rawToJson(type, raw, value)) return;
    std::string hex;
    util::BinaryUtils::bufferToString(hex, raw);
    value = json::Value(hex);
}

// Takes the CP's default from the value file at position and moves position on by the CP's length.
// The length must already be set in the configuration, and CPs must be passed in file order.
void DeviceCreator::setCpDefaultValue(DeviceDp& dp, const base::Buffer& values, uint64_t& position,
                                      const TypeId& type) const {
    const uint32_t length = static_cast<uint32_t>(std::max<int32_t>(0, dp.getCfg().getLength()));
    // A value file shorter than its CPs gives the CPs beyond its end no default.
    if (position + length <= values.getSize()) {
        base::Buffer raw;
        if (length != 0) raw.setData(values.getData() + position, length);
        json::Value value;
        rawToValue(type, raw, value);
        dp.getCfg().setDefault(value);
    }
    // Advances even when no default was set. With 10 bytes of values, position 8 and length 4, the
    // CP gets none and position becomes 12, so the next CP cannot pick up the two leftover bytes
    // as its own.
    position += length;
}

// Stores where the CP lies in its file, then moves offset to the next one: offset 16 and length 4
// store 16 and leave 20. Call it before addDpToFb, which may build the key from this address.
void DeviceCreator::setFileCpAddress(DeviceDp& dp, unsigned fileIndex, uint64_t& offset) {
    json::Value address(json::JT_Object);
    address[s_FILE_CP_FILE_INDEX] = json::Value(fileIndex);
    address[s_FILE_CP_FILE_OFFSET] = json::Value(static_cast<int64_t>(offset));
    dp.getCfg().getAddress() = address;
    offset += static_cast<uint32_t>(std::max<int32_t>(0, dp.getCfg().getLength()));
}

// Each mask contains bit 0x80, so without it no property is set whatever the lower bits say. Flags
// 0x94 match 0x84 and 0x90 and set constant and manufacturer-only. Properties are only switched
// on, never reset, and a datapoint that is not a CP is left alone.
void DeviceCreator::InitCpFlags(DeviceDp& dp, unsigned char flags) {
    auto* cp = dynamic_cast<schema::fragment::dp::cfg::DriverCpCfg*>(&dp.getCfg());
    if (cp == nullptr) return;
    auto all = [flags](unsigned bits) { return (flags & bits) == bits; };
    if (all(0x84)) cp->setConstant(true);
    if (all(0xA0)) cp->setDeviceSpecific(true);
    if (all(0x90)) cp->setManufacturerOnly(true);
    if (all(0x81)) cp->setDisableFb(true);
    if (all(0x82)) cp->setOfflineDevice(true);
    if (all(0x88)) cp->setRequireReset(true);
}

// Reserves room for one datapoint of this build; on false the caller must not create it. The limit
// is logged at most once, since the remaining records of a large file would otherwise each repeat
// the message.
bool DeviceCreator::takeDatapoint(Build& build) {
    if (build.datapoints < kMaxDatapoints) {
        ++build.datapoints;
        return true;
    }
    if (!build.datapointLimitLogged && Logger::isEnabled(Logger::INFO))
        Logger::info("DeviceCreator: more than %d datapoints, the rest is left out\n", static_cast<int>(kMaxDatapoints));
    build.datapointLimitLogged = true;
    return false;
}

// Completes a datapoint with type, initial value, label and key, and stores it in fb. Length,
// default, handle and file address are read here, so they must be set beforehand. A negative
// elementIndex means that the datapoint is not an array element.
void DeviceCreator::addDpToFb(Build& build, std::string name, const std::string& progName, DeviceDp* dp, DeviceFb* fb,
                              const TypeId& type, int32_t elementIndex) {
    // Ownership is taken before the null check, so the datapoint is freed when there is no block
    // for it; the caller must not use dp after that.
    std::unique_ptr<DeviceDp> owned(dp);
    if (fb == nullptr || dp == nullptr) return;
    schema::fragment::dp::DriverDpCfgBase& cfg = dp->getCfg();
    const bool isCp = cfg.isCp();
    if (elementIndex >= 0) name = addArrayIndex(name, elementIndex);

    std::string programmatic = progName;
    if (programmatic.empty()) {
        // Without label keys, an unnamed datapoint in a block of unknown type is called after its
        // type, or "CP" or "DP" if it has none. Such names repeat easily, and the numbering
        // further down tells them apart.
        if (!labelKeys && fb->getMeta().getHandle() != s_VIRTUAL_FUNCTIONBLOCK_INDEX &&
            fb->getMeta().getType() == fbTypePrefix + s_UnknownFbType)
            programmatic = type ? type.toLonFormatId() : (isCp ? "CP" : "DP");
        else
            programmatic = name;
    } else if (labelKeys && elementIndex >= 0) {
        programmatic = addArrayIndex(programmatic, elementIndex);
    }

    // A type counts only if the type manager can give its full id; otherwise the datapoint is
    // handled as a string. A set valueType thus also implies that typeManager is not null, which
    // the lines below rely on.
    const std::string fullId = typeManager != nullptr && type ? typeManager->toFullTypeId(type, true) : std::string();
    const TypeId valueType = fullId.empty() ? TypeId::None : type;
    if (valueType) {
        cfg.setValueType(fullId);
        const varkind::VarType* var = typeManager->getVarType(valueType);
        if (var != nullptr && var->getRoot() != nullptr && !var->getRoot()->getUnit().empty())
            cfg.setUnit(var->getRoot()->getUnit());
    } else {
        cfg.setValueType("string");
    }

    json::Value value;
    if (!cfg.getDefault().isNull()) {
        value = cfg.getDefault();
    } else {
        // Without a default, the initial value comes from a buffer of the datapoint's length,
        // limited to the range 0 to kMaxDpLength so that a bad length cannot cause a huge
        // allocation.
        const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(kMaxDpLength, std::max(0, cfg.getLength())));
        rawToValue(valueType, base::Buffer(length), value);
    }
    dp->getDat().setValue(value);
    timespec now;
    dp->getDat().setLastUpdate(util::DateTimeUtils::toIsoTimeString(util::DateTimeUtils::nowRealTime(now), true));

    std::string label = name;
    // Only one adjustment applies: a trailing colon is dropped, or else the label is simplified
    // when the block itself is labelled as an array element, as in "Lamp[0]". The programmatic
    // name was fixed earlier and is not affected.
    if (!build.keepNames) {
        const std::string* fbLabel = fb->getMeta().getLabel();
        const size_t open = fbLabel != nullptr ? fbLabel->find('[') : std::string::npos;
        if (!label.empty() && label.back() == ':')
            label.pop_back();
        else if (open != std::string::npos && fbLabel->find(']', open) != std::string::npos)
            StringUtils::simplify(label, false);
    }
    cfg.setLabel(label);

    DeviceFb::DpMap& dps = fb->getDp();
    auto taken = [&dps](const std::string& key) { return dps.find(key) != dps.end(); };
    std::string key;
    if (labelKeys) {
        // The programmatic name is the key only when names are kept and it is still free;
        // otherwise the label is tried.
        if (build.keepNames && !taken(programmatic)) {
            key = programmatic;
        } else if (!taken(label)) {
            key = label;
        } else {
            const json::Value& address = cfg.getAddress().getObject();
            // A repeated label gets the most stable suffix available: handle 7 gives "Temp_7",
            // file 1 with offset 16 gives "Temp_1_16", and the process-wide counter is the last
            // resort because its numbers differ from run to run.
            if (cfg.getHandle() >= 0)
                key = label + "_" + StringUtils::toString(cfg.getHandle());
            else if (address.isObject() && address.hasProperty(s_FILE_CP_FILE_INDEX) &&
                     address.hasProperty(s_FILE_CP_FILE_OFFSET))
                key = label + "_" + StringUtils::toString(address[s_FILE_CP_FILE_INDEX].asInt64()) + "_" +
                      StringUtils::toString(address[s_FILE_CP_FILE_OFFSET].asInt64());
            else
                key = label + "_" + StringUtils::toString(s_cpCounter++);
            // A suffixed key that is taken as well would replace a datapoint.
            while (taken(key)) key += "_" + StringUtils::toString(s_cpCounter++);
        }
    } else {
        key = programmatic;
        if (taken(key)) {
            // Remembers the next number per block and name, so many equal names do not search from
            // 1 each time. Three datapoints named "CP" become CP, CP_1 and CP_2; a number already
            // used by a real name is skipped.
            int32_t& n = build.nextSuffix[std::make_pair(fb, programmatic)];
            if (n < 1) n = 1;
            for (key = programmatic + "_" + StringUtils::toString(n); taken(key);)
                key = programmatic + "_" + StringUtils::toString(++n);
            ++n;
        }
    }
    if (Logger::isEnabled(Logger::DEBUG)) {
        const std::string* fbLabel = fb->getMeta().getLabel();
        Logger::debug("DeviceCreator::addDpToFb: Add Dp: ProgName: '%s' Name:'%s' in FB: '%s'\n", key.c_str(),
                      name.c_str(), fbLabel != nullptr ? fbLabel->c_str() : "");
    }
    const int32_t handle = cfg.getHandle();
    // The key is known to be free here, so no stored datapoint is replaced, and the block's map
    // now owns this one.
    dps[key] = owned.release();
    // Makes the datapoint findable for getDp and getFbFromNvIndex. emplace keeps an existing
    // entry, so when several datapoints share a handle, references lead to the first one stored.
    // Datapoints with a negative handle cannot be referred to this way.
    if (handle >= 0) build.handles.emplace(handle, std::make_pair(fb, key));
}

}  // namespace tesk::ifaceform
