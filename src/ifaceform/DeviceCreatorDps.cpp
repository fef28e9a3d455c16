// The datapoints and configuration properties of a device built from an interface file.
#include <algorithm>
#include <memory>
#include <vector>

#include "ifaceform/DeviceCreator.h"
#include "ifaceform/DeviceCreatorBuild.h"
#include "ifaceform/snvt_def.h"
#include "tesk/base/Logger.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "varkind/TypeManager.h"

using tesk::base::Logger;
using tesk::schema::fragment::DeviceDp;
using tesk::schema::fragment::DeviceFb;
using tesk::schema::fragment::dp::DriverDpCfgBase;
using tesk::varkind::TypeId;

namespace tesk::ifaceform {

namespace {

// Besides sizing the self-documentation buffer, this caps a joined CP template record at 9999
// characters in InitFileCpsFromXIF.
constexpr unsigned kSelfDocBuffer = 10000;

// The NV's self-documentation lines joined as the builder reads them (up to the first NUL).
std::string selfDocText(const std::list<text_rec>& lines) {
    // The buffer starts zeroed, so when nothing is written into it the result is an empty text.
    std::vector<char> buffer(kSelfDocBuffer, '\0');
    (void)CIfaceFormer::process_data(lines, nullptr, buffer.data(), kSelfDocBuffer);
    return std::string(buffer.data());
}

// Returns 0 for an NV that carries no standard type index; InitDpsFromXIF relies on that 0 to keep
// the type it took from the block's profile.
unsigned snvtIndexOf(const nv_def& nv) {
    const auto* typed = dynamic_cast<const snvt_def*>(&nv);
    return typed != nullptr ? typed->snvtIndex : 0;
}

// The clamp keeps the length within int32_t. InitCpsFromXIF steps through the value file with the
// same clamped length, so offsets and configured lengths agree.
int32_t dpLength(const nv_def& nv) {
    return static_cast<int32_t>(std::min<unsigned>(nv.size, DeviceCreator::kMaxDpLength));
}

// The part of a datapoint configuration that NV datapoints and NV configuration properties share.
void initNvCfg(DriverDpCfgBase& cfg, const nv_def& nv, uint32_t element, const std::string& description) {
    const int32_t handle = static_cast<int32_t>(nv.index + element);
    cfg.setDescription(description);
    cfg.setHandle(handle);
    cfg.setDirection(nv.bindInfo[nv_header::BI_Direction] != 0 ? DriverDpCfgBase::DIRECTION_Out
                                                                : DriverDpCfgBase::DIRECTION_In);
    cfg.setIsPolled(nv.bindInfo[nv_header::BI_Polled] != 0);
    cfg.setPollRate(0.0f);
    cfg.setLength(dpLength(nv));
    // Example: element 2 of the NV with index 5 has handle 7 and gets 16383 - 7 = 16376.
    // InitDpsFromXIF admits only handles up to kMaxNvHandle, so the result cannot go below 0.
    cfg.getAddress() = static_cast<int64_t>(DeviceCreator::kMaxNvHandle) - handle;
}

}  // namespace

// Makes the datapoints of the plain NVs and must run before InitCpsFromXIF and InitFileCpsFromXIF,
// which use the elementCounts and nvElements computed here. The counts are complete before the
// first datapoint is made, so the returned sum covers all admitted elements even when the
// datapoint limit ends the loop early.
int64_t DeviceCreator::InitDpsFromXIF(Build& build) {
    // Index the blocks, now all made, and the datapoints a caller's document already holds.
    for (auto& block : build.device.getFb()) {
        if (block.second == nullptr) continue;
        // emplace keeps the first entry, so of several blocks with the same handle the first in
        // the map's order is the one found later.
        build.blocks.emplace(block.second->getMeta().getHandle(), block.second);
        for (auto& dp : block.second->getDp())
            if (dp.second != nullptr && dp.second->getCfg().getHandle() >= 0)
                build.handles.emplace(dp.second->getCfg().getHandle(), std::make_pair(block.second, dp.first));
    }
    build.blocksIndexed = true;

    // Elements get the handles NV index + i; past the selector space (and past as many
    // elements as it has in all) they are left out.
    uint64_t budget = static_cast<uint64_t>(kMaxNvHandle) + 1;
    build.elementCounts.clear();
    build.nvElements = 0;
    for (const auto& nv : build.former.nvs) {
        // An arrayCount of 0 marks a plain NV, which still counts as one element.
        const uint64_t wanted = nv->arrayCount != 0 ? nv->arrayCount : 1;
        // Example: index 16380 with 10 elements leaves 16384 - 16380 = 4 admitted and 6 left out.
        // The index is tested first because the unsigned subtraction would wrap for a larger one.
        uint64_t allowed = nv->index > kMaxNvHandle ? 0 : std::min<uint64_t>(wanted, kMaxNvHandle + 1ull - nv->index);
        allowed = std::min(allowed, budget);
        // NVs may overlap in their index ranges, so the per-NV bound alone would not limit the
        // sum; the shared budget holds it to 16384.
        budget -= allowed;
        if (allowed < wanted && Logger::isEnabled(Logger::INFO))
            Logger::info("DeviceCreator::InitDpsFromXIF: NV '%s' index %u: %lu of %lu elements left out\n", nv->name,
                         nv->index, static_cast<unsigned long>(wanted - allowed), static_cast<unsigned long>(wanted));
        // An entry is added even when it is 0: the later loops walk the NVs and this vector in
        // step, by position.
        build.elementCounts.push_back(static_cast<uint32_t>(allowed));
        build.nvElements += static_cast<int64_t>(allowed);
    }

    size_t nvNumber = 0;
    for (const auto& nvPtr : build.former.nvs) {
        const nv_def& nv = *nvPtr;
        const uint32_t count = build.elementCounts[nvNumber++];
        const std::string text = selfDocText(nv.selfDoc);
        IndexQueue blocks;
        int32_t member = 0;
        bool baseMember = false;
        bool changeable = false;
        std::string description;
        // The form is '@', block ids, '#' or '|', a member number and then the description. For
        // example "@1|2?Temp" selects block 1 and base member 2, and the '?' consumed after the
        // number makes the type changeable, leaving "Temp" as description.
        if (!text.empty() && text[0] == '@') {
            size_t pos = 1;
            int t = 0;
            if (GetIdRange(text, pos, build.fbCount, blocks, false, t)) {
                if (t == '#' || t == '|') {
                    baseMember = t == '|';
                    member = GetNumber(text, pos, t);
                    changeable = t == '?';
                }
            } else {
                // Ids collected before the parse failed are dropped, so that all elements go to
                // the virtual block instead of some to a half-read list.
                blocks.clear();
            }
            if (pos < text.size()) description = text.substr(pos);
        } else if ((!text.empty() && text[0] == '&') || nv.bindInfo[nv_header::BI_Config] != 0) {
            // These NVs belong to InitCpsFromXIF, whose skip condition is the exact counterpart. A
            // configuration NV with an '@' text stays here, so both tests must change together or
            // an NV is made twice or not at all.
            continue;
        } else {
            description = text;
        }

        for (uint32_t i = 0; i < count; ++i) {
            if (!takeDatapoint(build)) return build.nvElements;
            // The unique_ptr owns the datapoint while it is being set up; release() hands it over
            // in the addDpToFb call.
            std::unique_ptr<DeviceDp> dp(new DeviceDp(false));
            DriverDpCfgBase& cfg = dp->getCfg();
            initNvCfg(cfg, nv, i, description);
            cfg.setPersistent(false);
            cfg.setDynamicType(changeable ? DriverDpCfgBase::DYNAMIC_Changeable : DriverDpCfgBase::DYNAMIC_Static);
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DeviceCreator::InitDpsFromXIF: Add Dp with Index: %d\n", cfg.getHandle());

            DeviceFb* fb = blocks.empty() ? nullptr : getFb(build, blocks.front());
            // The virtual block must exist before this method runs, since fb is dereferenced below
            // without a further test.
            if (fb == nullptr) fb = build.virtualFb;
            // Elements are dealt out one per block, and the last block keeps the remainder. With
            // blocks 2 and 3 and four elements, element 0 goes to block 2 and elements 1 to 3 go
            // to block 3.
            if (!blocks.empty() && (blocks.size() > 1 || i + 1 == count)) blocks.pop_front();

            std::string progName;
            TypeId type = getTypeIdByFbMemberIndex(fb->getMeta().getType(), member, baseMember, progName);
            // A standard type named by the NV itself overrides the one from the functional
            // profile, but only if it can be resolved; progName still comes from the profile.
            if (const unsigned snvt = snvtIndexOf(nv)) {
                const TypeId standard = standardNvType(snvt);
                if (standard) type = standard;
            }

            std::string name = nv.name;
            // The cast matters where char is signed: the byte 0x81 would then compare as a
            // negative number and never match.
            if (description.size() > 3 && static_cast<unsigned char>(description[0]) == 0x81 && description[1] == 'N' &&
                description[2] == ':') {
                const size_t colon = description.find(':', 4);
                if (colon != std::string::npos) name = description.substr(3, colon - 2);
            }
            // -1 tells a plain NV from an array of one element, which gets index 0.
            addDpToFb(build, name, progName, dp.release(), fb, type, nv.arrayCount != 0 ? static_cast<int32_t>(i) : -1);
        }
    }
    return build.nvElements;
}

// Makes configuration properties from NVs whose text starts with '&' and from configuration NVs
// without an '@' text. It reads the per-NV counts that InitDpsFromXIF left in the build, so it
// cannot run first.
void DeviceCreator::InitCpsFromXIF(Build& build) {
    const file_def* valueFile = nullptr;
    for (const file_def& file : build.former.files)
        if (file.type == 1 && file.index == 65535) {
            valueFile = &file;
            break;
        }
    base::Buffer values;
    if (valueFile != nullptr) CIfaceFormer::process_data(valueFile->data, values);
    const int32_t nvLimit = static_cast<int32_t>(std::min<int64_t>(build.nvElements, INT32_MAX));
    uint64_t position = 0;

    size_t nvNumber = 0;
    for (const auto& nvPtr : build.former.nvs) {
        const nv_def& nv = *nvPtr;
        const uint32_t count = build.elementCounts[nvNumber++];
        const bool configNv = nv.bindInfo[nv_header::BI_Config] != 0;
        // The value file holds every element of every configuration NV, in NV order.
        const uint64_t nvStart = position;
        // The step uses the announced array size, not the admitted count, because elements left
        // out still occupy bytes in the file. It also comes before any skip below, so a
        // configuration NV handled as a datapoint moves the position too.
        if (configNv) position += static_cast<uint64_t>(nv.arrayCount != 0 ? nv.arrayCount : 1) * dpLength(nv);

        const std::string text = selfDocText(nv.selfDoc);
        int32_t relation = 0;
        IndexQueue references;
        char scope = '0';
        unsigned char flags = 0;
        int32_t cpIndex = 0;
        std::string description;
        // The fields are relation, optional ids, scope digit with flag character, and property
        // index. For example "&1,0,3A,5;Text" means relation 1, block 0, scope '3', flags 0x41,
        // index 5 and description "Text".
        if (!text.empty() && text[0] == '&') {
            size_t pos = 1;
            int t = 0;
            relation = GetNumber(text, pos, t);
            bool ok = t == ',';
            // Only relations 1 and 2 carry an id list, bounded by the number of blocks or of NV
            // elements; for other relations the scope follows directly.
            if (ok && (relation == 1 || relation == 2))
                ok = GetIdRange(text, pos, relation == 1 ? build.fbCount : nvLimit, references, true, t) && t == ',';
            if (ok && pos + 2 <= text.size() && text[pos] >= '0' && text[pos] <= '9') {
                scope = text[pos];
                flags = static_cast<unsigned char>(text[pos + 1]);
                pos += 2;
            } else {
                ok = false;
            }
            if (ok && pos < text.size() && text[pos] == ',') {
                ++pos;
                cpIndex = GetNumber(text, pos, t);
            } else {
                ok = false;
            }
            // An unparsable text puts the property into the virtual block.
            if (!ok) {
                // Scope and flags are not reset: the flags still reach InitCpFlags, while index 0
                // prevents the member lookup that would use the scope.
                relation = 0;
                references.clear();
                cpIndex = 0;
            }
            description = pos < text.size() ? text.substr(pos) : std::string();
        } else if ((!text.empty() && text[0] == '@') || !configNv) {
            continue;
        } else {
            description = text;
        }
        // getRelatedFb gets the queue by non-const reference and may consume it element by
        // element, whereas inheritedType needs the full list for each element.
        const IndexQueue firstReferences = references;

        for (uint32_t i = 0; i < count; ++i) {
            if (!takeDatapoint(build)) return;
            std::unique_ptr<DeviceDp> dp(new DeviceDp(true));
            DriverDpCfgBase& cfg = dp->getCfg();
            initNvCfg(cfg, nv, i, description);
            cfg.setPersistent(true);
            cfg.setHidden(true);
            InitCpFlags(*dp, flags);
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DeviceCreator::InitCpsFromXIF: Add Dp with Index: %d\n", cfg.getHandle());

            std::string relatedKey;
            // This has to come before the type lookup, which needs both the block's type and the
            // relatedKey filled in here.
            DeviceFb* fb = getRelatedFb(build, references, relation, count, i, *dp, relatedKey);
            std::string progName;
            TypeId type = cpIndex > 0 ? getTypeIdByCpMemberIndex(cpIndex, fb->getMeta().getType(), build.programId,
                                                                 scope, relatedKey, progName)
                                      : TypeId::None;
            type = inheritedType(build, type, relation, firstReferences);
            // The order is the reverse of InitDpsFromXIF: here the NV's standard type is only the
            // last resort, after the property's member type and the inherited type.
            if (!type) type = standardNvType(snvtIndexOf(nv));
            // An NV with an '&' text but without the config bit has no bytes in the value file, so
            // it gets no default.
            if (configNv && valueFile != nullptr) {
                // Example: with nvStart 4 and 2-byte elements, element 2 reads at 4 + 2 * 2 = 8.
                // The position is a fresh local each time, so whatever setCpDefaultValue does to
                // it cannot shift the next element.
                uint64_t at = nvStart + static_cast<uint64_t>(i) * static_cast<uint32_t>(cfg.getLength());
                setCpDefaultValue(*dp, values, at, type);
            }
            addDpToFb(build, nv.name, progName, dp.release(), fb, type, nv.arrayCount != 0 ? static_cast<int32_t>(i) : -1);
        }
    }
}

// Makes the properties that live in files instead of NVs. Each type-2 file is a template whose
// lines are joined into records, and each record is passed to parseCpTemplateRecord together with
// the shared read positions in the value files.
void DeviceCreator::InitFileCpsFromXIF(Build& build) {
    // The lowest type-1 file below index 100 holds the values of writable CPs, the next one
    // those of constant CPs.
    const file_def* valueFiles[2] = {nullptr, nullptr};
    for (const file_def& file : build.former.files) {
        // The index bound also keeps out file 65535, which holds the values of the configuration
        // NVs and is read by InitCpsFromXIF.
        if (file.type != 1 || file.index >= 100) continue;
        if (valueFiles[0] == nullptr)
            valueFiles[0] = &file;
        else if (valueFiles[1] == nullptr && file.index > valueFiles[0]->index)
            valueFiles[1] = &file;
    }
    base::Buffer buffers[2];
    const base::Buffer* values[2] = {&buffers[0], &buffers[1]};
    for (int j = 0; j < 2; ++j)
        if (valueFiles[j] != nullptr) CIfaceFormer::process_data(valueFiles[j]->data, buffers[j]);
    // The offsets run on across records and across template files, so the order in which records
    // are handled decides which bytes a property gets.
    uint64_t offsets[2] = {0, 0};

    for (const file_def& file : build.former.files) {
        if (file.type != 2) continue;
        std::string record;
        bool stop = false;
        for (const text_rec& line : file.data) {
            // Text beyond the cap is dropped, but the end test below looks at the raw line, so an
            // overlong record still ends where it should. A record of 9990 characters has room for
            // 9 more.
            const size_t room = kSelfDocBuffer - 1 - std::min<size_t>(record.size(), kSelfDocBuffer - 1);
            record.append(reinterpret_cast<const char*>(line.data.data()), std::min<size_t>(line.length, room));
            // Only a ';' as the last byte of a line ends a record; one inside a line does not
            // split it. Text after the last such line is never parsed.
            if (line.length == 0 || line.data[line.length - 1] != ';') continue;
            const size_t nul = record.find('\0');
            if (nul != std::string::npos) record.resize(nul);
            parseCpTemplateRecord(build, record, values, valueFiles, offsets, stop);
            record.clear();
            // This leaves only the current template file; stop starts as false again for the next
            // one.
            if (stop) break;
        }
    }
}

// Reads one record of the form relation, optional ids, scope with flag character, property index,
// size and optional element count, then makes one property per element. For example
// "1,0,3A,5,2,4;" gives four elements of 2 bytes for block 0. It sets stop when the rest of the
// file must not be read.
void DeviceCreator::parseCpTemplateRecord(Build& build, const std::string& record, const base::Buffer* values[2],
                                          const file_def* valueFiles[2], uint64_t offsets[2], bool& stop) {
    const int32_t nvLimit = static_cast<int32_t>(std::min<int64_t>(build.nvElements, INT32_MAX));
    size_t pos = 0;
    int t = 0;
    const int32_t relation = GetNumber(record, pos, t);
    bool ok = t == ',';
    IndexQueue references;
    if (ok && (relation == 1 || relation == 2))
        ok = GetIdRange(record, pos, relation == 1 ? build.fbCount : nvLimit, references, true, t) && t == ',';
    char scope = '0';
    unsigned char flags = 0;
    if (ok && pos + 2 <= record.size() && record[pos] >= '0' && record[pos] <= '9') {
        scope = record[pos];
        flags = static_cast<unsigned char>(record[pos + 1]);
        pos += 2;
    } else {
        ok = false;
    }
    int32_t cpIndex = 0;
    int32_t size = 0;
    int32_t elements = 0;
    if (ok && pos < record.size() && record[pos] == ',') {
        ++pos;
        cpIndex = GetNumber(record, pos, t);
        // The size is mandatory, so the index has to be followed by a comma; the element count
        // after the size is optional.
        ok = t == ',';
    } else {
        ok = false;
    }
    if (ok) {
        size = GetNumber(record, pos, t);
        if (t == ',') elements = GetNumber(record, pos, t);
    }
    if (!ok) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("DeviceCreator::InitFileCpsFromXIF: unparsable CP template record '%s'\n", record.c_str());
        return;
    }
    const std::string description = pos < record.size() ? record.substr(pos) : std::string();
    const bool isArray = elements > 0;
    const uint32_t count = isArray ? static_cast<uint32_t>(elements) : 1;
    // A record of zero-sized elements is bounded by its count as well.
    if (static_cast<uint64_t>(count) * static_cast<uint64_t>(std::max(size, 1)) > kMaxTemplateBytes) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("DeviceCreator::InitFileCpsFromXIF: CP template record of %u elements of %d bytes is too large, "
                         "the rest of the file is skipped\n",
                         count, size);
        stop = true;
        return;
    }
    const IndexQueue firstReferences = references;

    for (uint32_t k = 0; k < count; ++k) {
        if (!takeDatapoint(build)) {
            stop = true;
            return;
        }
        std::unique_ptr<DeviceDp> dp(new DeviceDp(true));
        DriverDpCfgBase& cfg = dp->getCfg();
        cfg.setDescription(description);
        // No NV stands behind these properties, so they carry no handle and are located by the
        // file address set below.
        cfg.setHandle(-1);
        cfg.setDirection(DriverDpCfgBase::DIRECTION_In);
        cfg.setPollRate(0.0f);
        cfg.setPersistent(true);
        cfg.setLength(size);
        cfg.setHidden(true);
        InitCpFlags(*dp, flags);

        std::string relatedKey;
        DeviceFb* fb = getRelatedFb(build, references, relation, count, k, *dp, relatedKey);
        std::string progName;
        TypeId type = cpIndex > 0 ? getTypeIdByCpMemberIndex(cpIndex, fb->getMeta().getType(), build.programId, scope,
                                                             relatedKey, progName)
                                  : TypeId::None;
        type = inheritedType(build, type, relation, firstReferences);

        // The name falls back in steps: programmatic name, last path segment of the type, position
        // in the value file, and finally "CP". A type text without '/' is used whole, because npos
        // + 1 is 0.
        std::string name = progName;
        if (name.empty() && type) {
            const std::string text = type.toString();
            name = text.substr(text.rfind('/') + 1);
        }
        // Both bits 0x80 and 0x04 must be set to select the second value file: flags 0x84 give 1,
        // while 0x80 alone gives 0.
        const int j = (flags & 0x84) == 0x84 ? 1 : 0;
        if (valueFiles[j] != nullptr) {
            // setCpDefaultValue works on a copy, so offsets[j] still marks the start of this
            // element for the name and address. Only setFileCpAddress receives the shared offset,
            // which is why it comes last.
            uint64_t at = offsets[j];
            setCpDefaultValue(*dp, *values[j], at, type);
            if (name.empty()) name = getFileCpName(valueFiles[j]->index, static_cast<int64_t>(offsets[j]));
            setFileCpAddress(*dp, valueFiles[j]->index, offsets[j]);
        } else if (name.empty()) {
            name = "CP";
        }
        addDpToFb(build, name, progName, dp.release(), fb, type, isArray ? static_cast<int32_t>(k) : -1);
    }
}

}  // namespace tesk::ifaceform
