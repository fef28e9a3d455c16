/*
 * Gives the driver its lookups and conversions around the LON stack. Neuron ids come from an
 * external tool that runTool starts and reapChild collects, while program ids, transceivers,
 * router modes and status codes are translated through fixed tables or the stack's own lists.
 * Transceiver lookups meet in the numeric id: names and parameter blocks are turned into an id
 * first, and type text and name are derived from it. The JSON writers turn status, statistics and
 * domain entries into objects whose numbers are stored as text.
 */
#include "ZOV_driver/lon/DriverUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "ZOV_driver/lon/LonDriverServices.h"
#include "ifaceform/Util.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtLinkBase.h"
#include "platform/LonStack/LtLinkStats.h"
#include "platform/LonStack/LtLogicalChannel.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtStatus.h"
#include "platform/LonStack/LtXcvrId.h"
#include "platform/LonStack/ip/LtIpLogicalChannel.h"
#include "tesk/base/AddressIp4.h"
#include "tesk/base/Logger.h"
#include "tesk/base/NetworkInterface.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Iface.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/StringUtils.h"

extern char** environ;

namespace tesk::lon_driver {

using base::Logger;

const char* const DriverUtil::hardwareIdTool = "hwtl";

namespace {

// The tool answers one short line; a tool that hangs must not stop the driver for good.
constexpr int toolReadTimeoutMs = 10000;
// Counted in steps of 10 ms, so the child is asked about 200 times before it is killed.
constexpr int toolExitWaitMs = 2000;
// Characters beyond this limit are still read up to the line end, but dropped.
constexpr std::size_t toolLineMax = 1023;

// Joins the arguments for the log only. The tool gets them as separate strings, so an argument
// with a blank looks split here but is not.
std::string commandText(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

// Waits for the child a bounded time, then kills it; the child is always reaped.
void reapChild(pid_t pid) {
    for (int waited = 0; waited < toolExitWaitMs; waited += 10) {
        // With WNOHANG the result is 0 while the child still runs, which leads to the next sleep.
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        // An error other than an interrupted call, such as ECHILD, means that there is no child
        // left to wait for.
        if (r == pid || (r < 0 && errno != EINTR)) return;
        usleep(10000);
    }
    // SIGKILL cannot be caught or ignored, so the wait without WNOHANG that follows can collect
    // the child and leave no zombie.
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Runs the tool (PATH lookup, no shell: each argument reaches it as it is). With line, reads
// its standard output up to the first line end, at most toolLineMax characters. False when
// the tool cannot be started.
bool runTool(const std::vector<std::string>& args, std::string* line) {
    int fds[2] = {-1, -1};
    // O_CLOEXEC closes both pipe ends in the started tool. The copy that dup2 puts on its standard
    // output does not inherit the flag and stays open.
    if (line != nullptr && pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (line != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn call
    // has returned. The list has to end with a null pointer.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end. While it is open, read would never report the end
    // of the output, and a tool that exits without a line end would cost the full poll timeout.
    if (line != nullptr) close(fds[1]);
    if (rc != 0) {
        // The write end is closed already, so only the read end is left to release on this path.
        if (line != nullptr) close(fds[0]);
        return false;
    }
    if (line != nullptr) {
        line->clear();
        char c = 0;
        for (;;) {
            pollfd pfd{fds[0], POLLIN, 0};
            // The timeout covers the wait for the next character and starts again after each one
            // read. When it runs out, the loop ends and the text read so far is kept.
            int ready = poll(&pfd, 1, toolReadTimeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            ssize_t n = read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            // A result of 0 is the end of the output, so a last line without a line end is
            // accepted as well.
            if (n <= 0 || c == '\n') break;
            if (line->size() < toolLineMax) *line += c;
        }
        // Closed before the wait for the child, so that a tool with more output than one line gets
        // a write error or SIGPIPE rather than blocking on a full pipe.
        close(fds[0]);
        // Lets a line that ends in CR LF give the same text as one that ends in LF.
        if (!line->empty() && line->back() == '\r') line->pop_back();
    }
    reapChild(pid);
    // True says only that the tool was started. Its exit status is not kept, so a caller has to
    // judge the outcome by the line, which may be empty.
    return true;
}

// Looks the code up and falls back to the number itself, so an unlisted value stays visible: reset
// cause 50 becomes the text "50".
template <class Map>
std::string textOf(const Map& map, int32_t code) {
    auto it = map.find(code);
    return it != map.end() ? std::string(it->second) : util::StringUtils::toString(code);
}

// Seconds from 1900-01-01 to 1970-01-01: the LonTalk/IP time base.
constexpr uint32_t secondsFrom1900To1970 = 2208988800u;

}  // namespace

// Asks the tool with "-g" and parses its one line of answer. If the tool cannot be started or
// answers nothing, the id returned is a default-constructed one.
NeuronId DriverUtil::getNeuronId(int hardwareIndex) {
    std::vector<std::string> args{hardwareIdTool, "-g", util::StringUtils::toString(hardwareIndex)};
    std::string call = commandText(args);
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverUtil::getNeuronId] Call '%s'\n", call.c_str());
    std::string line;
    if (!runTool(args, &line)) line.clear();
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[DriverUtil::getNeuronId] Call '%s' returns '%s'\n", call.c_str(), line.c_str());
    NeuronId id;
    if (!line.empty()) id.fromString(line);
    return id;
}

// Calls the tool with "-d" for the same index that getNeuronId passes with "-g". The call waits
// for the tool to end, but neither a failed start nor its exit status is reported.
void DriverUtil::freeNeuronId(int hardwareIndex) {
    std::vector<std::string> args{hardwareIdTool, "-d", util::StringUtils::toString(hardwareIndex)};
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[DriverUtil::freeNeuronId] Call '%s'\n", commandText(args).c_str());
    (void)runTool(args, nullptr);
}

std::string DriverUtil::getDeviceTypeForProgramId(const base::ProgId& programId) {
    static const unsigned char rni[8] = {0x4C, 0x35, 0x4D, 0x69, 0x70, 0x00, 0x00, 0x00};
    static const unsigned char localNi[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x04, 0x01};
    const unsigned char* p = programId.getData();
    // Bytes 3 and 4 both being 01 mark a router, whatever the other bytes are. Byte 6 then picks
    // the kind: 9A and 19 are the ids 154 and 25, both "Ethernet" in getTransceiverTypeText. The
    // two fixed ids below differ in byte 4 (70 and 02) and so never get caught here.
    if (p[3] == 0x01 && p[4] == 0x01)
        return (p[6] == 0x9A || p[6] == 0x19) ? "/~/type/dev/LON/RouterLtIp" : "/~/type/dev/LON/RouterLt";
    if (std::memcmp(p, rni, 8) == 0) return "/~/type/dev/LON/RNI";
    if (std::memcmp(p, localNi, 8) == 0) return "/~/type/dev/LON/NI/local.json";
    return "/~/type/dev/LON";
}

// Not an exact inverse of getDeviceTypeForProgramId: the id of RouterIzoT has 85 in byte 6 and
// reads back as RouterLt. A device type outside the table gives a default-constructed id.
base::ProgId DriverUtil::getProgramIdForDeviceType(const std::string& deviceType) {
    static const std::map<std::string, const char*> ids = {
        {"/~/type/dev/LON/RouterLt", "80:00:01:01:01:00:04:01"},
        {"/~/type/dev/LON/RouterLtIp", "80:00:01:01:01:00:9A:01"},
        {"/~/type/dev/LON/RouterIzoT", "80:00:01:01:01:00:85:01"},
        {"/~/type/dev/LON/RNI", "4C:35:4D:69:70:00:00:00"},
    };
    auto it = ids.find(deviceType);
    return it != ids.end() ? base::ProgId(it->second) : base::ProgId();
}

std::string DriverUtil::findXifFile(const base::ProgId& programId, const std::string& resourceDir) {
    if (!programId.isValid()) return std::string();
    std::string path;
    if (!ifaceform::Util::findXifFile(programId, path, resourceDir.c_str())) return std::string();
    // Makes the path relative to the resource directory. With "/res" as the directory,
    // "/res/xif/a.xif" becomes "/~/xif/a.xif"; with "/res/" the slash is cut off too and the next
    // line puts it back.
    if (path.compare(0, resourceDir.size(), resourceDir) == 0) path.erase(0, resourceDir.size());
    if (!path.empty() && path.front() != '/') path.insert(0, "/");
    return "/~" + path;
}

// Reads the whole file into memory before converting it. False stands for a file that cannot be
// opened as well as for text that the converter rejects.
bool DriverUtil::readJsonFile(const std::string& path, json::Value& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    json::Converter converter;
    return converter.convertToJson(text.str(), out);
}

bool DriverUtil::isValidIpAddress(uint32_t address) {
    return address != 0 && address != 0x7F000001u && address != 0xFFFFFFFFu;
}

// Accepts a dotted address or an interface name. A valid dotted address is returned at once; any
// other text is tried as an interface name, whose first address wins. If that fails too, the
// invalid value from the first step is returned, so callers need isValidIpAddress to tell failure
// from success.
uint32_t DriverUtil::getIpAddressFromInterface(const std::string& text) {
    auto hostOrder = [](const base::AddressIp4& a) {
        const unsigned char* o = a.getData();
        return (static_cast<uint32_t>(o[0]) << 24) | (static_cast<uint32_t>(o[1]) << 16) |
               (static_cast<uint32_t>(o[2]) << 8) | static_cast<uint32_t>(o[3]);
    };
    base::AddressIp4 dotted;
    // A text that is no dotted address reads as the all-ones address, which is invalid.
    uint32_t address = dotted.fromString(text) ? hostOrder(dotted) : 0xFFFFFFFFu;
    if (isValidIpAddress(address)) return address;
    std::vector<base::AddressIp4> addresses;
    if (base::NetworkInterface::getAddresses(text, addresses)) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("DriverUtil::getIpAddressFromInterface, Get far IP addresses from %s\n", text.c_str());
        if (!addresses.empty()) return hostOrder(addresses.front());
    }
    return address;
}

namespace {

// Sets containsLon only when it returns true, so callers must look at the result first. The search
// is case-sensitive and finds "lon" anywhere in the hardware path.
bool isNetWithPath(const schema::Iface& iface, bool& containsLon) {
    const auto& meta = iface.getMeta();
    const std::string* path = meta.getHardwarePath();
    if (meta.getClass() != schema::Iface::Meta::CLASS_Net || path == nullptr || path->empty()) return false;
    containsLon = path->find("lon") != std::string::npos;
    return true;
}

}  // namespace

// For a net interface with a hardware path, exactly one of isIpInterface and isIzotInterface is
// true. For other interfaces both are false.
bool DriverUtil::isIpInterface(const schema::Iface& iface) {
    bool lon = false;
    return isNetWithPath(iface, lon) && !lon;
}

bool DriverUtil::isIzotInterface(const schema::Iface& iface) {
    bool lon = false;
    return isNetWithPath(iface, lon) && lon;
}

bool DriverUtil::isSmipInterface(const schema::Iface& iface) {
    const auto& meta = iface.getMeta();
    const auto* usb = meta.getUsb();
    // True is the default here: an interface is excluded only if it is a tty with USB data and
    // both ids match. If either id is absent, it is not excluded.
    bool excluded = meta.getClass() == schema::Iface::Meta::CLASS_Tty && usb != nullptr && meta.hasVendorId() &&
                    meta.getVendorId() == 2336 && usb->hasProductId() && usb->getProductId() == 29952;
    return !excluded;
}

// Several ids share one text, for example 4 and 30 are both "FTT", so the text cannot be turned
// back into an id.
std::string DriverUtil::getTransceiverTypeText(int32_t id) {
    static const std::map<int32_t, const char*> types = {
        {0, "Ethernet"},  {25, "Ethernet"}, {133, "Ethernet"}, {154, "Ethernet"}, {1, "TP-XF78"},
        {3, "TP-XF1250"}, {4, "FTT"},       {30, "FTT"},       {5, "TP-RS485"},   {10, "TP-RS485"},
        {11, "TP-RS485"}, {12, "TP-RS485"}, {7, "RF-10"},      {9, "PL"},         {14, "PLA"},
        {15, "PLA"},      {207, "PLA"},     {222, "PLA"},      {223, "PLA"},      {16, "PLC"},
        {17, "PLC"},      {19, "PLC"},      {20, "PLC"},       {21, "RF"},        {22, "IR"},
        {23, "IR"},       {24, "FO"},       {146, "Custom"},
    };
    auto it = types.find(id);
    return it != types.end() ? it->second : "Unknown";
}

namespace {

std::string replaced(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from) c = to;
    return text;
}

// A stack name with this text counts as no name in getTransceiverName.
const char* const notDefined = "<not defined>";

}  // namespace

// The driver writes names with '_' where the stack has '/', so "A_B" is compared as "A/B". The
// lowest matching id is returned, or -1 if there is none.
int32_t DriverUtil::getTransceiverId(const std::string& name) {
    std::string stackName = replaced(name, '_', '/');
    for (int id = 0; id <= LtXcvrId::MAX_ID; ++id) {
        const char* candidate = LtXcvrId::getXcvrName(id);
        if (candidate != nullptr && stackName == candidate) return id;
    }
    return -1;
}

// Expects 16 readable bytes at params. The loop does not stop at a match, so if several ids share
// the same parameters the highest one is returned, unlike the search by name.
int32_t DriverUtil::getTransceiverIdForCommParams(const uint8_t* params) {
    if (params == nullptr) return -1;
    int32_t found = -1;
    uint8_t candidate[16];
    for (int id = 0; id <= LtXcvrId::MAX_ID; ++id) {
        if (LtXcvrId::getCommParams(id, candidate) == LT_NO_ERROR && std::memcmp(candidate, params, 16) == 0) found = id;
    }
    return found;
}

// An unknown name gives an empty text here, while a known id without a type entry gives "Unknown".
std::string DriverUtil::getTransceiverDisplayName(const std::string& name) {
    int32_t id = getTransceiverId(name);
    return id >= 0 ? getTransceiverTypeText(id) : std::string();
}

// Fills both outputs in every case. The value -1, which the id lookups return for no match, leaves
// both at "Unknown".
void DriverUtil::getTransceiverName(int32_t transceiverId, std::string& type, std::string& name) {
    type = "Unknown";
    name = "Unknown";
    if (transceiverId == -1) return;
    type = getTransceiverTypeText(transceiverId);
    const char* stackName = LtXcvrId::getXcvrName(transceiverId);
    if (stackName == nullptr || std::strcmp(stackName, notDefined) == 0) {
        // Without a usable stack name the type text stands in, so id 4 would be shown as "FTT" for
        // both.
        name = type;
    } else {
        name = replaced(stackName, '/', '_');
    }
}

void DriverUtil::getTransceiverName(const base::ProgId& programId, std::string& type, std::string& name) {
    // Byte 6 of a program id holds the transceiver id. It is unsigned, so it cannot become the -1
    // of a failed lookup: 9A gives 154 and the type "Ethernet".
    getTransceiverName(static_cast<int32_t>(programId.getData()[6]), type, name);
}

void DriverUtil::getTransceiverName(const LtLogicalChannel* channel, std::string& type, std::string& name) {
    if (channel == nullptr) {
        type = "Unknown";
        name = "Unknown";
        return;
    }
    getTransceiverName(static_cast<int32_t>(channel->getXcvrId()), type, name);
}

// On false, type and name keep what the caller had in them, unlike in the getTransceiverName
// overloads.
bool DriverUtil::getChannelTransceiverName(const schema::Iface& iface, std::string& type, std::string& name) {
    const std::string* subType = iface.getMeta().getHardwareSubType();
    if (subType == nullptr) return false;
    int32_t id = getTransceiverId(*subType);
    if (id < 0) return false;
    getTransceiverName(id, type, name);
    return true;
}

// An IP channel takes the new id at once. An LT channel changes only with force or between ids 16
// and 17, and then the link gets the matching parameters too. Other channel kinds and unknown
// names give false.
bool DriverUtil::setTransceiverType(LtLogicalChannel* channel, const std::string& name, bool force) {
    if (channel == nullptr) return false;
    int32_t id = getTransceiverId(name);
    if (id < 0) return false;
    if (dynamic_cast<LtIpLogicalChannel*>(channel) != nullptr) {
        channel->setXcvrId(id);
        return true;
    }
    if (dynamic_cast<LtLtLogicalChannel*>(channel) == nullptr) return false;
    int32_t current = channel->getXcvrId();
    bool between16And17 = (current == 16 && id == 17) || (current == 17 && id == 16);
    // Without permission to change, the result tells whether the channel already has the wanted
    // id. Ids 16 and 17, both "PLC" in the type table, may be exchanged without force.
    if (!force && !between16And17) return current == id;
    channel->setXcvrId(id);
    uint8_t params[16];
    auto* link = dynamic_cast<LtLinkBase*>(channel->getLink());
    // The link is updated as an extra step: with no LtLinkBase link or no parameters for the id,
    // the channel keeps its new id and the result is still true.
    if (link != nullptr && LtXcvrId::getCommParams(id, params) == LT_NO_ERROR) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("[DriverUtil::setTransceiverType] Write comm params for type: %s\n", name.c_str());
        (void)link->setCommParams(params);
    }
    return true;
}

void DriverUtil::statusToJson(const LtStatus& status, json::Value& out) {
    // An object passed in keeps its other members, so a caller can collect several results in one
    // object. A value of another kind is replaced.
    if (!out.isObject()) out = json::Value(json::JT_Object);
    auto text = [](int value) { return json::Value(util::StringUtils::toString(value)); };
    out["transmissionErrors"] = text(status.getTransmitErrors());
    out["transmitTimeouts"] = text(status.getTransactionTimeouts());
    out["receiveTransactionFulls"] = text(status.getReceiveTransactionsFull());
    out["lostMessages"] = text(status.getLostMessages());
    out["missedMessages"] = text(status.getMissedMessages());
    out["resetCause"] = json::Value(resetCauseToString(status.getResetCause()));
    out["state"] = json::Value(nodeStateToString(status.getNodeState()));
    out["error"] = json::Value(errorLogToString(status.getErrorLog()));
    out["model"] = json::Value(modelToString(status.getModelNumber()));
}

// A null link returns before out is touched, so out need not be an object afterwards.
void DriverUtil::linkStatisticsToJson(LtLinkBase* link, json::Value& out) {
    if (link == nullptr) return;
    LtLinkStats stats;
    link->getStatistics(stats);
    if (!out.isObject()) out = json::Value(json::JT_Object);
    auto text = [](uint32_t value) { return json::Value(util::StringUtils::toString(static_cast<unsigned int>(value))); };
    out["Transmitted Packets"] = text(stats.transmittedPackets);
    out["Received Packets"] = text(stats.receivedPackets);
    out["Received Priority Packets"] = text(stats.receivedPriorityPackets);
    out["Transmission Errors"] = text(stats.transmissionErrors);
    out["Missed Packets"] = text(stats.missedPackets);
    out["Collisions"] = text(stats.collisions);
    out["Backlog Overflows"] = text(stats.backlogOverflows);
    out["Backoffs"] = text(stats.backoffs);
}

void DriverUtil::domainToJson(const LtDomainConfiguration* entry, json::Value& out) {
    if (entry == nullptr) return;
    if (!out.isObject()) out = json::Value(json::JT_Object);
    const LtDomain& domain = entry->getDomain();
    std::string id;
    // Only the bytes within the domain length are written, so a domain of length 0 gives an empty
    // DomainId next to a DomainLength of "0".
    util::BinaryUtils::bufferToString(id, domain.getData(), static_cast<unsigned>(domain.getLength()), "");
    out["DomainId"] = json::Value(id);
    out["DomainLength"] = json::Value(util::StringUtils::toString(domain.getLength()));
    out["Subnet"] = json::Value(util::StringUtils::toString(entry->getSubnet()));
    out["NodeId"] = json::Value(util::StringUtils::toString(entry->getNode()));
}

std::string DriverUtil::routerModeToString(int32_t mode) {
    switch (mode) {
        case 0: return "Configured";
        case 1: return "Learning";
        case 2: return "Bridge";
        case 3: return "Repeater";
        default: return std::string();
    }
}

std::string DriverUtil::routerSideToString(int32_t side) {
    switch (side) {
        case 0: return "Near";
        case 1: return "Far";
        default: return std::string();
    }
}

// Compares with the texts of routerModeToString, so both directions stay in step when a text
// changes. A new mode also needs a higher loop bound. Unknown text, including an empty one, gives
// 5, which routerModeToString turns into an empty text.
int32_t DriverUtil::routerModeFromString(const std::string& text) {
    for (int32_t mode = 0; mode <= 3; ++mode)
        if (text == routerModeToString(mode)) return mode;
    return 5;
}

int32_t DriverUtil::routerSideFromString(const std::string& text) {
    if (text == "Near") return 0;
    if (text == "Far") return 1;
    // No match is -1 here, but 5 in routerModeFromString, so callers cannot share one test for
    // both.
    return -1;
}

std::string DriverUtil::errorLogToString(int32_t code) {
    static const std::map<int32_t, const char*> texts = {
        {0, "NoError"},
        {129, "BadEvent"},
        {130, "NvLengthMismatch"},
        {131, "NvMsgTooShort"},
        {132, "EepromWriteFail"},
        {133, "BadAddressType"},
        {134, "PreemptionModeTimeout"},
        {135, "AlreadyPreempted"},
        {136, "SyncNvUpdateLost"},
        {137, "InvalidRespAlloc"},
        {138, "InvalidDomain"},
        {139, "ReadPastEndOfMsg"},
        {140, "WritePastEndOfMsg"},
        {141, "InvalidAddrTableIndex"},
        {142, "IncompleteMsg"},
        {143, "NvUpdateOnOutputNv"},
        {144, "NoMsgAvail"},
        {145, "IllegalSend"},
        {146, "UnknownPdu"},
        {147, "InvalidNvIndex"},
        {148, "DivideByZero"},
        {149, "InvalidApplError"},
        {150, "MemoryAllocFailure"},
        {151, "WritePastEndOfNetBuffer"},
        {152, "ApplCheckSumError"},
        {153, "CnfgCheckSumError"},
        {154, "InvalidXcvrRegAddr"},
        {155, "XcvrRegTimeout"},
        {156, "WritePastEndOfApplBuffer"},
        {157, "IoReady"},
        {158, "SelfTestFailed"},
        {159, "SubnetRouter"},
        {160, "AuthenticationMismatch"},
        {161, "SeltInstSemaphoreSet"},
        {162, "ReadWriteSemaphoreSet"},
        {163, "ApplSignatureBad"},
        {164, "RouterFirmwareVersionMismatch"},
    };
    return textOf(texts, code);
}

std::string DriverUtil::modelToString(int32_t model) {
    static const std::map<int32_t, const char*> texts = {
        {0, "3150"},     {1, "PL3150"},   {2, "3150L"},    {8, "3120"},     {9, "3120E1"},
        {10, "3120E2"},  {11, "3120E3"},  {12, "3120A20"}, {13, "3120E5"},  {14, "3120E4"},
        {15, "Pl3120E4"}, {16, "3120L8"}, {17, "Pl3170"},  {32, "FT5000"},  {33, "Neuron5000"},
        {36, "FT6050"},  {37, "Neuron6050"}, {128, "Generic"},
    };
    return textOf(texts, model);
}

// Several codes share the text "Invalid", while codes missing from the table, such as 8, appear as
// their number.
std::string DriverUtil::nodeStateToString(int32_t state) {
    static const std::map<int32_t, const char*> texts = {
        {0, "Invalid"},
        {1, "Invalid"},
        {2, "Unconfigured"},
        {3, "Applicationless"},
        {4, "Configured Online"},
        {5, "Invalid"},
        {6, "Configured Hard Offline"},
        {7, "Invalid"},
        {10, "Unconfigured Offline"},
        {11, "Applicationless Offline"},
        {12, "Configured Soft Offline"},
        {140, "Configured ByPass"},
    };
    return textOf(texts, state);
}

std::string DriverUtil::resetCauseToString(int32_t cause) {
    static const std::map<int32_t, const char*> texts = {
        {0, "Cleared"}, {1, "PowerUp"}, {2, "External"}, {12, "Watchdog"}, {20, "Software"},
    };
    return textOf(texts, cause);
}

// Reads the block as 32-bit words whose index is the position in the name tables, so the order of
// the names must not change. The first 26 words mean the same in both layouts; perDirection
// selects the names from word 26 on.
void DriverUtil::ipStatisticsToJson(const base::Buffer& statistics, bool perDirection, json::Value& out) {
    static const char* const common[26] = {
        "Seconds since cleared", "Date/Time of clear",   "No. of members",        "No. of active members",
        "LT Packets received",   "LT Packets discarded", "LT Bytes received",     "LT Packets sent",
        "LT Bytes sent",         "IP Packets sent",      "IP Bytes sent",         "IP Packets received",
        "IP Bytes received",     "IP Packets data sent", "IP Packets data received", "IP Avg. agg. sent",
        "IP Avg. agg. received", "UDP Packets sent",     "TCP Packets sent",      "MC Packets sent",
        "LT Stale packets",      "TCP Connect failures", "TCP Members failures",  "RFC Packets sent",
        "RFC Packets received",  "RFC Configuration changes",
    };
    static const char* const directed[4] = {"UDP Avg. packets/sec. sent", "UDP Avg. packets/sec. received",
                                            "TCP Avg. packets/sec. sent", "TCP Avg. packets/sec. received"};
    static const char* const combined[2] = {"UDP Avg. packets/sec.", "TCP Avg. packets/sec."};
    out = json::Value(json::JT_Object);
    // 120 bytes are 30 words, the 26 common ones plus four directed ones. The same size is
    // required when only two combined words follow. A shorter block gives an object with just
    // "error".
    if (statistics.getSize() < 120) {
        out["error"] = json::Value(true);
        return;
    }
    auto word = [&](unsigned index) {
        uint32_t w = 0;
        // Copying the bytes avoids an unaligned access; the word is taken in the byte order of the
        // host.
        std::memcpy(&w, statistics.getData() + index * 4, 4);
        return w;
    };
    auto put = [&](const char* key, unsigned index) {
        uint32_t w = word(index);
        // Two values are markers, not counts: all ones leaves the key out, and 0xFFFFFFFE writes
        // true in place of a number. Both are tested before the date case, so they apply to word 1
        // as well.
        if (w == 0xFFFFFFFFu) return;
        if (w == 0xFFFFFFFEu) {
            out[key] = json::Value(true);
        } else if (index == 1) {
            timespec ts{};
            // Word 1 counts seconds from 1900. For example, 3913056000 less 2208988800 is
            // 1704067200, which is 2024-01-01 00:00 UTC, shown in local time. The 64-bit
            // subtraction lets values before 1970 go negative instead of wrapping.
            ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(w) - secondsFrom1900To1970);
            out[key] = json::Value(util::DateTimeUtils::toIsoLocalTimeString(ts));
        } else {
            out[key] = json::Value(util::StringUtils::toString(static_cast<unsigned int>(w)));
        }
    };
    for (unsigned i = 0; i < 26; ++i) put(common[i], i);
    if (perDirection) {
        // Both layouts start at word 26 but differ in meaning: word 27 is the UDP rate received
        // here and the TCP rate in the combined form.
        for (unsigned i = 0; i < 4; ++i) put(directed[i], 26 + i);
    } else {
        for (unsigned i = 0; i < 2; ++i) put(combined[i], 26 + i);
    }
}

// Without a driver the answer is false, the same as for a driver that does not keep legacy names.
bool DriverUtil::getNetworkXifFlag(const LonDriverServices* driver) {
    return driver != nullptr && driver->keepsLegacyNames();
}

}  // namespace tesk::lon_driver
