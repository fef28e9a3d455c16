// Templates, interface files and CP files of a LON device: how its configuration is built from
// a type file or the interface file of its program ID, the virtual block, the file-transfer
// variables and CP-file records, and the end of a CP-file transfer.
#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>

#include "ZOV_driver/device/CLWFileTransfer.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "ifaceform/CIfaceFormer.h"
#include "ifaceform/DeviceCreator.h"
#include "ifaceform/Util.h"
#include "platform/LonStack/LtDeviceStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"
#include "tesk/schema/Device.h"

namespace tesk::lon_driver {

using base::Logger;
using driver::BusCallbacks;

namespace {

// Serves both as the key under which the block is added and as its label.
const std::string kVirtualFb = "VirtualFb";
const std::string kIfComplete = "ifComplete";
const std::string kNoTemplate = "noTemplate";

// Gate for both configuration builders. When it fails they return false before any status,
// configuration or timer is touched, so a refused build leaves the device as it was.
bool buildPreconditions(const DriverDevice& device) {
    LonDriverServices* lon = device.getLonDriver();
    const driver::Driver* driver = device.getDriver();
    return lon != nullptr && driver != nullptr && driver->isDriverInitialized() &&
           driver->isInterfaceMode(driver::Driver::DIM_Oribel) && !lon->isLnsMode();
}

// The extension is upper-cased before the comparison, so "a.xif" and "a.Xif" both match. A dot in
// a folder name does no harm: "v1.2/dev" yields "2/DEV", which is not "XIF".
bool endsWithXif(const std::string& path) {
    const std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == "XIF";
}

// A type path's remainder that stays inside the resource folder.
bool isConfinedRemainder(const std::string& rest) {
    // An empty rest names no file, a leading slash would make the path absolute, and an embedded
    // NUL would cut the name short for functions that take a C string.
    if (rest.empty() || rest.front() == '/' || rest.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = rest.find('/', start);
        // Whole segments are compared, so "dev/../x" is refused while "dev/a..b" passes. The last
        // segment has no closing slash and is compared up to the end of the string.
        if (rest.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

}  // namespace

// A CP counts as file-based only if its address is an object, which isFileProperty() tests. CPs
// with another kind of address are left out of the file transfers below.
bool DriverDevice::isFileCp(const driver::Dp& dp) {
    const auto* lon = dynamic_cast<const DriverDp*>(&dp);
    return lon != nullptr && dp.isCp() && lon->isFileProperty();
}

// Maps "/~/type/dev/X" to resDir followed by "type/dev/X". No separator is inserted, so resDir has
// to end with one. An empty result means that the type names no usable file, and
// createFromTypeFile() then goes on to the program ID.
std::string DriverDevice::typeFileFor(const std::string& typePath, const std::string& resDir) {
    if (typePath.compare(0, 3, "/~/") != 0) return std::string();
    const std::string rest = typePath.substr(3);
    return isConfinedRemainder(rest) ? resDir + rest : std::string();
}

// ---- template hooks --------------------------------------------------------------------------

void DriverDevice::onRequestTemplate() {
    // RNIs and routers are not stopped for a template request; onNoTemplateFound() exempts them in
    // the same way.
    if (isRni() || isRouter()) return;
    // The delay timer is stopped before the device, so that a start still pending cannot follow
    // the stop.
    _startDelayTimer.stop();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::onRequestTemplate, stop device %s\n", getLogName().c_str());
    (void)stop();
}

void DriverDevice::onRequestTypeForProgId() { onRequestTemplate(); }

// Falls back to the general LON device type and drops the function blocks, then commits both
// changes together.
void DriverDevice::onNoTemplateFound() {
    if (isRni() || isRouter()) return;
    if (schema::Device* cfg = getCfgChangeable()) cfg->getMeta().setType("/~/type/dev/LON");
    deleteFbs();
    commit();
}

void DriverDevice::onAppliedRequestedTemplate() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::onAppliedRequestedTemplate, delayed start device %s\n", getLogName().c_str());
    // Counterpart of the stop in onRequestTemplate(): the device comes back after a delay instead
    // of inside this call.
    startDelayed(100);
}

// ---- building the configuration ----------------------------------------------------------------

void DriverDevice::applyBuiltDocument(schema::Device* document) {
    // Takes ownership at once, so the document is freed if a step before setCfg() throws. Callers
    // pass a released pointer and must not use it afterwards.
    std::unique_ptr<schema::Device> built(document);
    // Has to run before setCfg(), while the device still holds its previous configuration to
    // inherit from.
    inheritPropertiesToTemplate(*built);
    cleanupFbs({});
    // Ownership passes to the device here. The old blocks were cleaned up just before, and
    // updateFbs() below builds on the new configuration.
    setCfg(built.release(), false);
    setCfgChanged(true);
    updateFbs(false);
    checkProgIdFromCfg();
}

void DriverDevice::onCreateInterfaceFile() { (void)createFromTypeFile(); }

// Tries the file named by the device type first, then the interface file of the program ID, and
// falls back to the virtual block if neither can be read. Routers and RNIs report success even
// without a template, because they can work with no function blocks from a file.
bool DriverDevice::createFromTypeFile() {
    if (!buildPreconditions(*this)) return false;
    updateStatus(kIfComplete, false);
    LonDriverServices* lon = getLonDriver();
    const std::string resDir = getDriver()->getResDir();
    ifaceform::DeviceCreator creator(&lon->getTypeManager(), resDir.c_str(), "fb", true);
    const bool keepNames = DriverUtil::getNetworkXifFlag(lon);
    auto built = std::make_unique<schema::Device>();
    bool ok = false;
    // Empty when the type does not start with "/~/" or its remainder is refused; the first attempt
    // is then skipped.
    const std::string file = typeFileFor(getType(), resDir);
    if (!file.empty()) {
        // The extension picks the reader: interface files go through the XIF reader, anything else
        // is read as a device template.
        ok = endsWithXif(file) ? creator.getDeviceFromXifFile(*built, file, keepNames)
                               : creator.getDeviceFromTemplate(*built, file);
    }
    if (!ok) {
        // A fresh document is used because the failed first attempt may have left the earlier one
        // partly filled.
        built = std::make_unique<schema::Device>();
        ok = creator.getDeviceFromXIF(*built, getProgId(), keepNames);
    }
    if (ok) {
        // Copied before the new configuration replaces the one getType() reads from. It is put
        // back below only if the built document brought no type of its own.
        const std::string type = getType();
        applyBuiltDocument(built.release());
        if (getType().empty())
            if (schema::Device* cfg = getCfgChangeable()) cfg->getMeta().setType(type);
        // Has to follow applyBuiltDocument(), since it loads from the configuration just
        // installed.
        loadFromCfg();
        updateOnNetState();
    } else {
        (void)createVirtualFb();
    }
    // An ID that does not count as valid is replaced by a default-constructed one, after it has
    // served for the lookup above.
    if (!getProgId().isValid()) setProgId(base::ProgId());
    const bool result = ok || isRouterDeviceType() || isRni();
    // The status is the inverse of the return value, so a router or RNI without a template is not
    // flagged as lacking one.
    updateStatus(kNoTemplate, !result);
    (void)_ifCompleteTimer.start(this, 100, false, -1);
    return result;
}

// Like createFromTypeFile(), but it goes straight to the program ID, does not restore the former
// type, and makes no exception for routers and RNIs in its result: without an interface file they
// get the no-template status and false.
bool DriverDevice::createFromXif() {
    if (!buildPreconditions(*this)) return false;
    // A router's completeness status is left as it is while the rebuild runs.
    if (!isRouter()) updateStatus(kIfComplete, false);
    LonDriverServices* lon = getLonDriver();
    const std::string resDir = getDriver()->getResDir();
    ifaceform::DeviceCreator creator(&lon->getTypeManager(), resDir.c_str(), "fb", true);
    auto built = std::make_unique<schema::Device>();
    const bool ok = creator.getDeviceFromXIF(*built, getProgId(), DriverUtil::getNetworkXifFlag(lon));
    if (ok) {
        // The order matters: install the document, load from it, then refresh the on-net state of
        // the device that results.
        applyBuiltDocument(built.release());
        loadFromCfg();
        updateOnNetState();
    } else {
        (void)createVirtualFb();
    }
    if (!getProgId().isValid()) setProgId(base::ProgId());
    updateStatus(kNoTemplate, !ok);
    (void)_ifCompleteTimer.start(this, 100, false, -1);
    return ok;
}

// Returns true only if a block was added. False covers both a block already present and a failed
// addFb(), so it must not be read as an error alone; the builders ignore it.
bool DriverDevice::createVirtualFb() {
    std::string key;
    // The check goes by handle and not by name, so a virtual block stored under another key also
    // prevents a second one.
    if (getFbByIndex(virtualFbIndex, key) != nullptr) return false;
    schema::fragment::DeviceFb fragment;
    fragment.getMeta().setDescription("Virtual Functional Block");
    fragment.getMeta().setType("/~/type/fb/LON/0000000000000000-0/VirtualFb");
    fragment.getMeta().setLabel(kVirtualFb);
    fragment.getMeta().setHandle(virtualFbIndex);
    driver::Fb* fb = addFb(kVirtualFb, &fragment);
    if (fb == nullptr) return false;
    // The handle is written once more on the configuration the block really holds, because
    // getFbByIndex() recognises the block by that handle and would otherwise let a later call add
    // another.
    if (const auto* cfg = fb->getCfg()) const_cast<schema::fragment::DeviceFb*>(cfg)->getMeta().setHandle(virtualFbIndex);
    return true;
}

// Linear search by configuration handle; the first match in table order wins. The key is written
// only on a match, so it keeps the caller's value when nullptr is returned.
driver::Fb* DriverDevice::getFbByIndex(int32_t index, std::string& key) const {
    for (const auto& entry : getFbs()) {
        const schema::fragment::DeviceFb* cfg = entry.second != nullptr ? entry.second->getCfg() : nullptr;
        if (cfg != nullptr && cfg->getMeta().getHandle() == index) {
            key = entry.first;
            return entry.second;
        }
    }
    return nullptr;
}

// ---- file-transfer variables and CP-file records -----------------------------------------------

void DriverDevice::initFileTransferDps() {
    // Runs once per resolution. A second pass would append the same CP-file records again.
    if (_fileXferResolved) return;
    if (getLonDriver() != nullptr && getDriver() != nullptr) {
        std::string path;
        if (ifaceform::Util::findXifFile(getProgId(), path, getDriver()->getResDir().c_str())) {
            ifaceform::CIfaceFormer reader;
            // A reader that reports an error is still used if it collected at least one file
            // definition.
            if (reader.read_xif_file(path) == 0 || !reader.files.empty()) {
                for (const ifaceform::file_def& file : reader.files) {
                    FileTransferState& record = _cpFiles.emplace_back();
                    record.fileIndex = static_cast<int32_t>(file.index);
                    record.fileType = static_cast<int32_t>(file.type);
                    record.name = file.name;
                    // The size is taken after process_data() has filled the record's buffer, so it
                    // counts the decoded bytes and not the length of the text in the interface
                    // file.
                    ifaceform::CIfaceFormer::process_data(file.data, record.data);
                    record.fileSize = static_cast<int32_t>(record.data.getSize());
                    record.fromInterfaceFile = true;
                }
            }
        }
    }
    // The order is part of the contract: entry i fills _fileXferIndexes[i], so both must be
    // changed together. Names are searched as substrings because value types are full type paths.
    static const char* const names[6] = {"SNVT_file_req",    "SNVT_file_status", "SNVT_file_pos",
                                         "SNVT_address",     "SNVT_obj_request", "SNVT_obj_status"};
    for (const auto& fb : getFbs()) {
        if (fb.second == nullptr) continue;
        for (const auto& entry : fb.second->getDps()) {
            const driver::Dp* dp = entry.second;
            // Points without a configuration have no value type to compare.
            if (dp == nullptr || dp->getCfg() == nullptr) continue;
            const std::string& type = dp->getCfg()->getCfg().getValueType();
            // A slot is filled only while it is negative, so the first matching point wins. One
            // whose own handle is still negative leaves the slot open for a later match.
            for (int i = 0; i < 6; ++i)
                if (_fileXferIndexes[i] < 0 && type.find(names[i]) != std::string::npos)
                    _fileXferIndexes[i] = dp->getHandle();
            // The configuration source has its own slot because either of two types can provide
            // it: the network variable or the configuration property.
            if (_fileXferIndexes[FX_ConfigSource] < 0 &&
                (type.find("SNVT_config_src") != std::string::npos || type.find("SCPTnwrkCnfg") != std::string::npos))
                _fileXferIndexes[FX_ConfigSource] = dp->getHandle();
        }
    }
    // Set even when no interface file was found, so the search is not repeated on each read or
    // write.
    _fileXferResolved = true;
}

// The engine's setting takes precedence; the built-in constant applies while there is no driver or
// no transfer engine.
int32_t DriverDevice::getCpFileTimerMs() const {
    LonDriverServices* lon = getLonDriver();
    CLWFileTransfer* engine = lon != nullptr ? lon->getFileTransfer() : nullptr;
    return engine != nullptr ? engine->getSettings().cpFileTimerMs : cpFileTimerMs;
}

// Resolves the variables on demand. A negative result means that no point of the matching types
// has an index.
int32_t DriverDevice::findConfigSourceNvIndex() {
    initFileTransferDps();
    return _fileXferIndexes[FX_ConfigSource];
}

// Works off the regions gathered in a CP-file record. A device on the local network interface is
// served directly from the host node's file; for others the transfer engine is started, one
// direction per pass. Each region is a pair of start offset and length.
void DriverDevice::handleCpFileTimer(FileTransferState& record) {
    LonDriverServices* lon = getLonDriver();
    const FileTransferSettings settings =
        lon != nullptr && lon->getFileTransfer() != nullptr ? lon->getFileTransfer()->getSettings() : FileTransferSettings();
    if (hasNiLink()) {
        // The local host node holds the file itself.
        auto* host = dynamic_cast<HostDevice*>(getHostNode());
        // Writes come before reads, so a read queued in the same pass returns the content just
        // written.
        if (!record.regionsToWrite.empty()) {
            // Writes go into the node's file as well (they would wait for ever otherwise).
            bool ok = host != nullptr;
            for (const auto& fb : getFbs()) {
                if (fb.second == nullptr) continue;
                for (const auto& entry : fb.second->getDps()) {
                    auto* dp = dynamic_cast<DriverDp*>(entry.second);
                    // Once one conversion or write has failed, or if there is no host node, the
                    // remaining points are skipped and the whole batch is reported as failed.
                    if (!ok || dp == nullptr || !isFileCp(*dp) || dp->getFileIndex() != record.fileIndex ||
                        dp->dat() == nullptr)
                        continue;
                    const int64_t offset = dp->getFileOffset();
                    // A point is written only if it lies wholly inside one region. With region
                    // (10, 4), offset 12 and length 2 end at 14 and fit, while length 3 ends at 15
                    // and does not. The sum is formed in 64 bits so that it cannot overflow.
                    bool inside = false;
                    for (const FileRegion& region : record.regionsToWrite)
                        if (offset >= region.first &&
                            offset + dp->getCfg()->getCfg().getLength() <= static_cast<int64_t>(region.first) + region.second)
                            inside = true;
                    base::Buffer raw;
                    if (inside)
                        ok = dp->convertToRaw(dp->dat()->getValue(), raw) &&
                             host->writeToFile(record.fileIndex, dp->getFileOffset(), raw);
                }
            }
            // A copy is needed because EndFileTransferLMFile() takes the list by reference and the
            // record's own list is emptied before the call.
            const FileRegionList regions = record.regionsToWrite;
            record.regionsToWrite.clear();
            record.fbIndexes.clear();
            record.offline = false;
            record.reset = false;
            EndFileTransferLMFile(record.fileIndex, ok ? 0 : 2, true, regions, base::Buffer());
        }
        if (!record.regionsToRead.empty()) {
            // The file is read from offset 0 up to the furthest region end, so positions in the
            // buffer equal file offsets, which EndFileTransferLMFile() relies on. Regions (4, 2)
            // and (10, 6) give a read of 16 bytes.
            int64_t end = 0;
            for (const FileRegion& region : record.regionsToRead)
                end = std::max<int64_t>(end, static_cast<int64_t>(region.first) + region.second);
            base::Buffer data;
            const bool ok = host != nullptr && end <= INT32_MAX &&
                            host->readFromFile(record.fileIndex, 0, static_cast<int32_t>(end), data);
            const FileRegionList regions = record.regionsToRead;
            record.regionsToRead.clear();
            // On failure the buffer passed is of no account: a non-zero result keeps it from being
            // stored or converted.
            EndFileTransferLMFile(record.fileIndex, ok ? 0 : 2, false, regions, ok ? data : record.data);
        }
        record.timer.stop();
        return;
    }
    CLWFileTransfer* engine = lon != nullptr ? lon->getFileTransfer() : nullptr;
    // While the engine is busy the regions stay queued in the record and the timer tries again
    // later.
    if (engine == nullptr || !engine->isIdle()) {
        (void)record.timer.start(this, settings.busyRetryMs, false, -1);
        return;
    }
    record.timer.stop();
    if (record.regionsToRead.empty() && record.regionsToWrite.empty()) return;
    // The engine gets a copy, and the record is cleared before the transfer starts, so requests
    // arriving meanwhile gather for the next pass without being lost or repeated.
    const FileTransferState copy = record;
    if (!record.regionsToWrite.empty()) {
        record.offline = false;
        record.reset = false;
        record.fbIndexes.clear();
        record.regionsToWrite.clear();
        // The pending reads stay in the record and get a timer of their own, since this pass
        // returns after starting the write.
        if (!record.regionsToRead.empty()) (void)record.timer.start(this, settings.readAfterWriteMs, false, -1);
        // The reads follow in a later pass: this one writes.
        FileTransferState writeOnly = copy;
        // The copy still carries the block indexes and the offline and reset flags that the write
        // needs.
        writeOnly.regionsToRead.clear();
        engine->StartFileTransfer(*this, writeOnly);
        return;
    }
    record.regionsToRead.clear();
    engine->StartFileTransfer(*this, copy);
}

// Closes a transfer from either path: updates the command state, stores what was read, then
// answers each CP that lies inside the regions. Result 0 is success, 3 means that the transfer
// variables are missing, and other values are failures.
void DriverDevice::EndFileTransferLMFile(int32_t fileIndex, int32_t result, bool write, const FileRegionList& regions,
                                         const base::Buffer& data) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("EndFileTransferLMFile: FileIndex: %d, Result: %d, RW: %s\n", static_cast<int>(fileIndex),
                      static_cast<int>(result), write ? "WRITE" : "READ");
    FileTransferState* record = getCpFileInfo(fileIndex);
    // Without a record for this file index nobody is answered and no command changes.
    if (record == nullptr) return;
    const std::string commandName = write ? "updateCpValues" : "readCpValues";
    driver::Command* command = getCommandTable().getCommand(commandName);
    if (result == 3) {
        if (command != nullptr)
            driver::CmdWrapper(command).setError(write ? "Unable to write CPs due to missing DPs of type "
                                                         "SNVT_address/SNVT_file_req"
                                                       : "Unable to read CPs due to missing DPs of type "
                                                         "SNVT_address/SNVT_file_req");
    } else if (command != nullptr && driver::CmdWrapper(command).isError()) {
        // Reached for every result except 3, failures included: an error shown by an earlier run
        // is cancelled here.
        driver::CmdWrapper(command).setCancel();
    }
    // Every requested CP gets one answer; only a transfer that worked counts as success.
    const bool success = result == 0;
    // Only a successful read changes the stored image; a write leaves it alone.
    if (success && !write) {
        // What was read is the file's content from now on.
        for (const FileRegion& region : regions) {
            const int64_t end = static_cast<int64_t>(region.first) + region.second;
            // A region that the received data does not cover completely is skipped rather than
            // copied in part.
            if (region.first < 0 || end > static_cast<int64_t>(data.getSize())) continue;
            // The image grows to the region's end and keeps its old bytes. An image of 8 bytes
            // with region (10, 4) becomes 14 bytes long, and bytes 10 to 13 are then filled from
            // the data.
            if (record->data.getSize() < static_cast<unsigned>(end)) {
                base::Buffer grown;
                grown.setSize(static_cast<unsigned>(end));
                std::copy(record->data.getData(), record->data.getData() + record->data.getSize(), grown.getData());
                record->data = std::move(grown);
            }
            std::copy(data.getData() + region.first, data.getData() + end, record->data.getData() + region.first);
        }
    }
    for (const auto& fb : getFbs()) {
        if (fb.second == nullptr) continue;
        for (const auto& entry : fb.second->getDps()) {
            auto* dp = dynamic_cast<DriverDp*>(entry.second);
            if (dp == nullptr || !isFileCp(*dp) || dp->getFileIndex() != fileIndex || dp->getCfg() == nullptr) continue;
            const int64_t offset = dp->getFileOffset();
            const int64_t length = dp->getCfg()->getCfg().getLength();
            bool inside = false;
            // Same containment test as for the host writes: a CP that is only partly covered gets
            // no answer from this transfer.
            for (const FileRegion& region : regions)
                if (offset >= region.first && offset + length <= static_cast<int64_t>(region.first) + region.second)
                    inside = true;
            if (!inside) continue;
            if (write) {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("Get WriteAck for internal CP FileIndex: '%d', FileOffset: '%d', success: %s\n",
                                  static_cast<int>(fileIndex), static_cast<int>(offset), success ? "true" : "false");
                BusCallbacks::writeAcknowledge(dp->getRID(), success);
                continue;
            }
            json::Value* value = nullptr;
            bool ok = success;
            // Even after a successful transfer the CP's bytes must lie within the data; otherwise
            // the read is answered as failed with a null value.
            if (ok && offset + length <= static_cast<int64_t>(data.getSize())) {
                base::Buffer raw;
                // A CP of length 0 is converted from an empty buffer.
                if (length > 0) raw.setData(data.getData() + offset, static_cast<unsigned>(length));
                value = dp->convertFromRaw(raw);
            } else {
                ok = false;
            }
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("Get read received for CP FileIndex: '%d', FileOffset: '%d', success: %s, Size: %d\n",
                              static_cast<int>(fileIndex), static_cast<int>(offset), ok ? "true" : "false",
                              static_cast<int>(length));
            BusCallbacks::valueReceived(dp->getRID(), ok, value, false);
        }
    }
}

// ---- the local host node's initial values -------------------------------------------------------

void DriverDevice::initDps() {
    // Node and bus may both be null. The loop still runs then, because creating the variables and
    // applying the type CPs does not depend on them here; only the writing of defaults is skipped.
    auto* node = dynamic_cast<HostDevice*>(getHostNode());
    driver::BusInterface* bus = getDriver() != nullptr ? getDriver()->getBusInterface() : nullptr;
    for (const auto& fb : getFbs()) {
        if (fb.second == nullptr) continue;
        for (const auto& entry : fb.second->getDps()) {
            auto* dp = dynamic_cast<DriverDp*>(entry.second);
            if (dp == nullptr || dp->getCfg() == nullptr) continue;
            // Comes before the default is written, so that writeNv() finds the variable in place.
            dp->createDynamicNv();
            const json::Value& configured = dp->getCfg()->getCfg().getDefault();
            if (!configured.isNull() && bus != nullptr && node != nullptr) {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("[DriverDevice::initDps] write Dp: %s with value: %s\n", entry.first.c_str(),
                                  dp->toLogText(configured).c_str());
                base::Buffer raw;
                // A default that cannot be converted, or converts to no bytes, is passed over and
                // the next step goes on.
                if (bus->jsonToRaw(raw, configured, dp->getCfg()->getCfg().getValueType(), *dp) && raw.getSize() > 0) {
                    // File CPs are addressed by file index and offset, everything else by its
                    // variable index. A point with neither is not written.
                    if (isFileCp(*dp)) {
                        (void)node->writeToFile(dp->getFileIndex(), dp->getFileOffset(), raw);
                    } else if (dp->getHandle() >= 0) {
                        if (Logger::isEnabled(Logger::TRACE))
                            Logger::trace("[DriverDevice::initDps][nvIndex: %d]\n", static_cast<int>(dp->getHandle()));
                        (void)node->writeNv(dp->getHandle(), raw);
                    }
                }
            }
            (void)dp->changeTypeFromNvTypeCp(false);
        }
    }
}

}  // namespace tesk::lon_driver
