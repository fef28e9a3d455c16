/*
 * Turns an interface file into a running LON application node and passes what happens to its
 * variables on to the process-wide hooks. Construction reads the file, registers the application,
 * adds its variables and files, and enters the node under its key last. The driver then works by
 * variable index through readNv and writeNv, while the stack's callbacks hand file-transfer
 * variables and messages to the FileXfer part and report values to the hooks. Two flags gate this:
 * while _building is set or _online is not 1, incoming values and failed updates are not reported.
 * Definitions met while building are held back too; reportNvList lists them afterwards.
 */
#include "ZOV_driver/hostnode/HostDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "ifaceform/CIfaceFormer.h"
#include "ifaceform/snvt_def.h"
#include "platform/LonStack/LtIncomingAddress.h"
#include "platform/LonStack/LtMsgTag.h"
#include "platform/LonStack/LtNetworkVariable.h"
#include "platform/LonStack/LtUniqueId.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// Nodes are made on the driver thread and looked up by the low-level task and the status
// delay's timer thread.
std::mutex g_lock;
// Built on first use. Callers hold g_lock around each access, and the map does not own the nodes.
std::map<int32_t, HostDevice*>& registry() {
    static std::map<int32_t, HostDevice*> nodes;
    return nodes;
}

std::mutex g_defaultFileLock;
std::string& defaultFile() {
    static std::string path = "./config/import/Default.xif";
    return path;
}

// Contains the kChangeableLength bit below plus 0x80, so a variable given these flags later passes
// the kChangeableLength tests.
constexpr uint32_t kChangeableLengthFlags = 0x200080u;
constexpr uint32_t kChangeableLength = 0x200000u;
// Tag index that marks the file server's own messages; completions and responses under another
// index are not passed to it.
constexpr int kServerMessageTag = -2;
constexpr int kPropagateRetries = 2500;

// The interface file's numbers are widened to 64 bits before arithmetic, so a difference may go
// negative: 10 - 12 gives -2 and becomes 0 instead of wrapping to a huge count.
int clampCount(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, 0, std::numeric_limits<int>::max()));
}

// Joins the records and cuts the text at the first NUL, so padding behind a terminator does not
// end up in the string.
std::string textOf(const std::list<ifaceform::text_rec>& records) {
    base::Buffer joined;
    ifaceform::CIfaceFormer::process_data(records, joined);
    std::string text(reinterpret_cast<const char*>(joined.getData()), joined.getSize());
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

// Element 2 of an array named "temp" becomes "temp[2]"; a variable that is no array keeps its
// plain name.
std::string elementName(const LtNetworkVariable& nv, int element) {
    if (!nv.isArray()) return nv.getName();
    char index[16];
    std::snprintf(index, sizeof index, "[%d]", element);
    return nv.getName() + index;
}

}  // namespace

HostDevice::Callbacks HostDevice::callbacks;

void HostDevice::setDefaultInterfaceFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_defaultFileLock);
    defaultFile() = path;
}

std::string HostDevice::getDefaultInterfaceFile() {
    std::lock_guard<std::mutex> lock(g_defaultFileLock);
    return defaultFile();
}

HostDevice::HostDevice(int32_t key, LtLogicalChannel* channel, const char* interfaceFile)
    : LtaBase("LtaDevice", 240, 10000, channel, 200, 200), FileXfer(*this), _key(key) {
    _watchdog = wdCreate();
    _statusDelay = wdCreate();
    setTxIdLifetime(3000);
    buildInterface(interfaceFile != nullptr && *interfaceFile != '\0' ? std::string(interfaceFile)
                                                                      : getDefaultInterfaceFile());
    std::lock_guard<std::mutex> lock(g_lock);
    // Entered only after the build, so findInstance does not hand out a node whose variables are
    // still being created.
    registry()[key] = this;
}

HostDevice::~HostDevice() {
    stopApp();
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // A later node may have taken over the key; the entry is erased only if it still points to
        // this one. It has to go before wdDelete, so that a delay expiring now finds no node.
        auto it = registry().find(_key);
        if (it != registry().end() && it->second == this) registry().erase(it);
    }
    // Waits for a status delay that runs on the timer thread.
    wdDelete(_statusDelay);
    wdDelete(_watchdog);
}

// The lock covers the lookup only. The caller must make sure that the node lives for as long as
// the pointer is used.
HostDevice* HostDevice::findInstance(int32_t key) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = registry().find(key);
    return it != registry().end() ? it->second : nullptr;
}

NeuronId HostDevice::getNeuronId() const {
    std::lock_guard<std::mutex> lock(_idLock);
    return _neuronId;
}

void HostDevice::setNeuronId(const NeuronId& id) {
    std::lock_guard<std::mutex> lock(_idLock);
    _neuronId = id;
}

void HostDevice::buildInterface(const std::string& path) {
    _building = true;
    ifaceform::CIfaceFormer xif;
    if (xif.read_xif_file(path) != 0) {
        // A file read in part would register a node unlike the one described: none instead.
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("[HostDevice] interface file '%s' cannot be read, the node is not registered\n",
                          path.c_str());
        // This return leaves _online at 0, so the node keeps reporting itself offline.
        _registration = LT_NOT_FOUND;
        _building = false;
        setDirectCallbackMode(false);
        return;
    }
    const unsigned* nc = xif.info.networkConfig;
    // Numbers count from 1 as the code below uses them: field(27) reads nc[26].
    auto field = [nc](int n) { return static_cast<int64_t>(nc[n - 1]); };
    const std::string selfDoc = textOf(xif.info.selfDoc);

    setNetworkVariableNamesUnique(0);
    uint8_t capabilities[6];
    for (int i = 0; i < 6; ++i) capabilities[i] = static_cast<uint8_t>(field(27 + i));
    setExtendedCapabilityFlagOverrides(capabilities);
    if (field(41) == 0) disableOma();
    setDynamicFbCapacity(clampCount(field(43)));
    setMaxNmVer(clampCount(field(25)));
    const LtProgramId programId(xif.info.programId);

    // Each array element takes an index of its own: one plain variable (count 0) and one array of
    // 4 make 5.
    int64_t staticNvs = 0;
    for (const auto& nv : xif.nvs) staticNvs += nv->arrayCount != 0 ? nv->arrayCount : 1;
    // The first nonzero number wins: 34, then 44, then 2 in the call below.
    const int64_t addressEntries = field(34) != 0 ? field(34) : field(44);
    // Room for dynamic variables is what number 23 leaves after the static ones: 62 with 50 static
    // gives 12, and fewer than 50 gives 0 through clampCount.
    _registration = registerApplication(
        _key, this, clampCount(field(33) != 0 ? field(33) : field(1)),
        clampCount(addressEntries > 0 ? addressEntries : field(2)), clampCount(staticNvs),
        clampCount(field(23) - staticNvs), 1000, clampCount(field(19)), clampCount(field(36)), clampCount(field(37)),
        clampCount(field(38)), clampCount(field(35) != 0 ? field(35) : field(5)),
        clampCount(field(26) != 0 ? field(26) : field(20) + 1), selfDoc.c_str(), programId);

    if (_registration == LT_NO_ERROR) {
        for (const auto& record : xif.nvs) {
            const std::string sd = textOf(record->selfDoc);
            const unsigned* bi = record->bindInfo;
            // A question mark in the self-documentation makes the length changeable. Such a
            // variable is created with kMaxNvLength (228) bytes and set to the file's size once it
            // is registered.
            const bool changeable = sd.find('?') != std::string::npos;
            uint32_t flags = changeable ? kChangeableLengthFlags : 0;
            // Bind-info numbers 1, 6 to 13 (entries 0, 4 to 11) and the service (number 5).
            const struct {
                unsigned entry;
                uint32_t flag;
            } bits[] = {{0, 0x10}, {4, 0x08}, {5, 0x200}, {6, 0x02}, {7, 0x100},
                        {8, 0x04}, {9, 0x20}, {10, 0x40}, {11, 0x01}};
            // Entries 0 and 7 nonzero give 0x10 | 0x100 = 0x110; a service entry of 0 then makes
            // it 0x510. A service above 2 adds no flag.
            for (const auto& b : bits)
                if (bi[b.entry] != 0) flags |= b.flag;
            if (bi[3] == 0) flags |= 0x400;
            else if (bi[3] == 1) flags |= 0x800;
            else if (bi[3] == 2) flags |= 0x1000;
            // The downcast relies on isTyped being set only for snvt_def records; others get type
            // 0.
            const int type = record->isTyped ? static_cast<int>(static_cast<const ifaceform::snvt_def&>(*record).snvtIndex)
                                             : 0;
            const int size = clampCount(record->size);
            auto* nv = new LtNetworkVariable(changeable ? kMaxNvLength : size, type, clampCount(record->arrayCount),
                                             bi[ifaceform::nv_header::BI_Direction] != 0, record->name, sd.c_str(),
                                             clampCount(record->varNumber3), clampCount(record->varNumber4), flags);
            // A refused variable still belongs to this code and is deleted here. A registered one
            // stays allocated until nvDeleted.
            if (registerNetworkVariable(nv) != LT_NO_ERROR) {
                if (Logger::isEnabled(Logger::WARN))
                    Logger::warning("[HostDevice] network variable '%s' not registered\n", record->name);
                delete nv;
                continue;
            }
            if (changeable) (void)nv->setLength(size);
        }
    }
    (void)endDefinition();

    // Files are set up even when the stack refused the registration, since they live in the
    // FileXfer part.
    for (const ifaceform::file_def& f : xif.files) {
        base::Buffer content;
        ifaceform::CIfaceFormer::process_data(f.data, content);
        // A file declared with a size but no data still gets a buffer of that size, so peers can
        // address its full range.
        if (content.getSize() == 0 && f.size > 0 && f.size <= static_cast<unsigned>(kMaxFileSize))
            content = base::Buffer(f.size);
        if (!createFile(static_cast<int32_t>(f.index), static_cast<int32_t>(f.type), f.name, content) &&
            Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[HostDevice] file '%s' (index %u) is not served\n", f.name, f.index);
    }

    _building = false;
    setDirectCallbackMode(false);
    if (_registration == LT_NO_ERROR) {
        (void)goOffline();
        LtUniqueId id;
        if (getAddress(id) == LT_NO_ERROR) setNeuronId(NeuronId(id));
        (void)setOffline(false);
    }
    // Set whether or not the stack accepted the registration.
    _online = 1;
}

void HostDevice::reportDefinition(const LtNetworkVariable& nv) {
    auto* hook = callbacks.internalAddDp;
    if (hook == nullptr) return;
    const NeuronId id = getNeuronId();
    // Each element is reported as a variable of its own: with a first index of 5, element 2 goes
    // out as index 7.
    for (int element = 0; element < nv.getArrayCount(); ++element) {
        const std::string name = elementName(nv, element);
        hook(id, name.c_str(), nv.getSd().c_str(), nv.getLength(), nv.isOutput(), nv.getType(),
             nv.getIndex() + element, nv.getFlags() | kReportedFlag);
    }
}

void HostDevice::reportNvList() {
    if (callbacks.internalAddDp == nullptr) return;
    // Keeps value updates and definition changes from being reported in between while the list
    // goes out.
    _building = true;
    (void)goOffline();
    (void)flush(true);
    const int count = getNvCount();
    for (int index = 0; index < count; ++index) {
        LtNetworkVariable* nv = getNv(index);
        // getNv also returns an array for the indexes of its later elements. Comparing with the
        // first index reports an array at 5 to 8 once, at 5.
        if (nv != nullptr && nv->getIndex() == index) reportDefinition(*nv);
    }
    (void)flushCancel();
    (void)setOffline(false);
    _online = 1;
    _building = false;
}

bool HostDevice::readNv(int32_t nvIndex) {
    auto* hook = callbacks.internalReadData;
    LtNetworkVariable* nv = getNv(nvIndex);
    if (nv == nullptr) {
        // An unknown index is answered as well, with null data and length 0 although success is
        // true; hooks must check the pointer.
        if (hook != nullptr) hook(getNeuronId(), nvIndex, nullptr, 0, true, false);
        return true;
    }
    const int element = nvIndex - nv->getIndex();
    // Only a bound, polled input of an online node asks the network, and its value arrives later
    // through nvUpdateOccurs. If the poll cannot be started, the stored value is reported instead.
    if (!nv->isOutput() && isOnline() && nv->isBound(element) && (nv->getFlags() & NV_SD_POLLED) != 0 &&
        nv->poll(element) == LT_NO_ERROR)
        return true;
    if (hook == nullptr) return false;
    uint8_t value[kMaxNvLength];
    const int length = nv->getData(value, kMaxNvLength, element);
    hook(getNeuronId(), nvIndex, value, length, true, false);
    return true;
}

// False means an unknown index only; a value that was stored but could not be sent still returns
// true. Data longer than the variable is cut to its length.
bool HostDevice::writeNv(int32_t nvIndex, const base::Buffer& data) {
    LtNetworkVariable* nv = getNv(nvIndex);
    if (nv == nullptr) return false;
    const int element = nvIndex - nv->getIndex();
    (void)nv->setData(data.getData() != nullptr ? data.getData() : reinterpret_cast<const uint8_t*>(""),
                      std::min(static_cast<int>(data.getSize()), nv->getLength()), element);
    // Offline, the value is only stored.
    if (!isOnline()) return true;
    if (!nv->isOutput()) {
        if (nv->isBound(element) && (nv->getFlags() & NV_SD_POLLED) != 0) (void)nv->poll(element);
        return true;
    }
    // Only a stack that is out of messages is waited for; an unbound output stays local.
    for (int attempt = 0; attempt < kPropagateRetries; ++attempt) {
        // Up to 2500 attempts with a sleep after each, so the calling thread may block here for a
        // while. Any result other than LT_NO_RESOURCES, success or error, ends the loop.
        if (nv->propagate(element) != LT_NO_RESOURCES) break;
        OsalSleep(1);
    }
    return true;
}

int32_t HostDevice::setNvLength(int32_t nvIndex, int32_t length) {
    LtNetworkVariable* nv = getNv(nvIndex);
    if (nv == nullptr) return -1;
    // A variable of fixed length accepts a shorter length with result 0 but keeps its own: asking
    // for 1 on a 2-byte variable leaves it at 2.
    if (length != nv->getLength()) {
        if (length > nv->getMaxLength()) return -1;
        if ((nv->getFlags() & kChangeableLength) != 0 && nv->setLength(length) != LT_NO_ERROR) return -1;
    }
    return 0;
}

int32_t HostDevice::createDynamicNv(int32_t nvIndex, int32_t length, int32_t type, const char* text, bool output) {
    // Only the low byte of type is used, so 261 becomes 5. The two flag words differ in the top
    // bit, which is set for outputs.
    return createNvs(1, nvIndex, 0, type & 0xFF, length, output ? 0xE0000000u : 0x60000000u, 0, nullptr, text, 65535,
                     65535) == LT_NO_ERROR
               ? 0
               : -1;
}

int32_t HostDevice::removeDynamicNv(int32_t nvIndex) { return removeNvs(nvIndex, 1) == LT_NO_ERROR ? 0 : -1; }

void HostDevice::setDirectoryAddressNv(int32_t nvIndex) {
    _directoryNv = nvIndex;
    const int32_t base = getDirectoryBase();
    if (registerMemory(base, 0xF000) != LT_NO_ERROR && Logger::isEnabled(Logger::WARN))
        Logger::warning("[HostDevice] file directory could not be mapped at %d\n", base);
    // With a negative index the memory is mapped but no address is written.
    if (nvIndex >= 0) {
        // High byte first: the default base 32 goes out as 0x00, 0x20.
        const uint8_t address[2] = {static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(base)};
        (void)writeNv(nvIndex, base::Buffer(address, 2));
    }
}

// The timer gets the key, not a pointer, so an expiry after the node has left the registry finds
// nothing and does no harm.
void HostDevice::startStatusDelay(int32_t ticks) { (void)wdStart(_statusDelay, ticks, &statusDelayRoutine, _key); }

void HostDevice::statusDelayRoutine(int key) {
    // The registry lock is not held during the call: the destructor's wdDelete waits for it.
    HostDevice* node = findInstance(key);
    if (node != nullptr) node->statusDelayExpired();
}

void HostDevice::reportFileRegion(int32_t fileIndex, int32_t offset, int32_t length, const uint8_t* data) {
    if (callbacks.ftpRegionReceived != nullptr)
        callbacks.ftpRegionReceived(getNeuronId(), fileIndex, offset, length, data);
}

// ---- stack callbacks ----------------------------------------------------------------------

void HostDevice::reset() {
    // The node counts as offline while the hook runs, so updates arriving meanwhile are dropped.
    _online = 0;
    if (callbacks.reset != nullptr) callbacks.reset(getNeuronId());
    _online = 1;
    // Inside the stack's reset callback this does nothing more.
    LtaBase::reset();
}

// From here until online(), readNv answers from stored values and writeNv stores without sending.
void HostDevice::offline() { _online = 0; }

void HostDevice::online() {
    _online = 1;
    if (callbacks.online != nullptr) callbacks.online(getNeuronId());
}

void HostDevice::msgArrives(LtMsgIn* message) {
    if (message == nullptr) return;
    handleMsgArrives(*message);
    // Released as soon as the server has handled it, so handleMsgArrives must not keep a
    // reference.
    release(message);
}

void HostDevice::msgCompletes(LtMsgTag* tag, bool success) {
    // Only tags with the server's index are deleted here; others are left untouched.
    if (tag == nullptr || tag->getIndex() != kServerMessageTag) return;
    delete tag;
    handleMsgCompletes(success);
}

void HostDevice::respArrives(LtMsgTag* tag, LtRespIn* response) {
    if (tag != nullptr && response != nullptr && tag->getIndex() == kServerMessageTag) handleRespArrives(*response);
    // Released whatever its tag. The tag itself is not deleted here, as msgCompletes does that.
    if (response != nullptr) release(response);
}

void HostDevice::nvUpdateOccurs(LtNetworkVariable* nv, int arrayIndex, LtIncomingAddress* source) {
    auto* hook = callbacks.internalReadData;
    // The early return also skips the file-transfer handling below, so the file server sees
    // requests only while internalReadData is set.
    if (nv == nullptr || !isOnline() || hook == nullptr || _building) return;
    // Zero-filled, so the fixed-size images below never read past a short value.
    uint8_t value[kMaxNvLength] = {};
    const int length = nv->getData(value, kMaxNvLength, arrayIndex);
    const int32_t index = nv->getIndex() + arrayIndex;
    const LtIncomingAddress from = source != nullptr ? *source : LtIncomingAddress();
    // A position update carries no file index and uses that of the last file request, -1 before
    // the first one.
    if (index == _filePositionNv.load()) {
        SeekFileForTransfer(value, _lastFileIndex.load(), from);
    } else if (index == _fileRequestNv.load()) {
        // Bytes 1 and 2 hold the file index, high byte first: 0x00, 0x02 is file 2.
        _lastFileIndex = static_cast<int32_t>((value[1] << 8) | value[2]);
        OpenFileForTransfer(value, _lastFileIndex.load(), from);
    } else if (index == _objRequestNv.load()) {
        objectRequest(value);
    }
    // The file-transfer variables are reported too, after the server has acted on them.
    hook(getNeuronId(), index, value, length, true, true);
}

void HostDevice::nvUpdateCompletes(LtNetworkVariable* nv, int arrayIndex, bool success) {
    auto* hook = callbacks.internalWriteData;
    // Successful completions end here; the hook hears of failures only.
    if (success || nv == nullptr || !isOnline() || hook == nullptr || _building) return;
    uint8_t value[kMaxNvLength];
    const int length = nv->getData(value, kMaxNvLength, arrayIndex);
    hook(getNeuronId(), nv->getIndex() + arrayIndex, value, length, false);
}

void HostDevice::nvAdded(LtNetworkVariable* nv) {
    if (nv != nullptr && !_building) reportDefinition(*nv);
}

void HostDevice::nvChanged(LtNetworkVariable* nv, NvChangeType kind) {
    if (nv == nullptr || kind < NV_CHANGE_LENGTH || kind > NV_CHANGE_ATTRIBUTES) return;
    // A changeable variable is taken to its maximum length before its definition is reported.
    if (kind == NV_CHANGE_LENGTH && (nv->getFlags() & kChangeableLength) != 0) (void)nv->setLength(nv->getMaxLength());
    if (!_building) reportDefinition(*nv);
}

void HostDevice::nvDeleted(LtNetworkVariable* nv) {
    if (nv == nullptr) return;
    // The index is read from the variable, so the report has to come before the delete. An array
    // is reported once, by its first index.
    if (callbacks.internalDeleteDp != nullptr) callbacks.internalDeleteDp(getNeuronId(), nv->getIndex());
    delete nv;
}

LtErrorType HostDevice::readMemory(int address, uint8_t* data, int length) {
    return readDirectMemory(address, data, length) ? LT_NO_ERROR : LT_INVALID_PARAMETER;
}

LtErrorType HostDevice::writeMemory(int address, const uint8_t* data, int length) {
    return writeDirectMemory(address, data, length) ? LT_NO_ERROR : LT_INVALID_PARAMETER;
}

void HostDevice::persistenceLost(int reason) { LtaBase::persistenceLost(reason); }

}  // namespace tesk::lon_driver
