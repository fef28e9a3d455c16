#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/NeuronId.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/ProgId.h"
#include "tesk/json/Value.h"

class LtDomainConfiguration;
class LtLinkBase;
class LtLogicalChannel;
class LtStatus;

namespace tesk::schema {
class Iface;
}

namespace tesk::lon_driver {

class LonDriverServices;

// Stateless helpers of the LON driver: host Neuron IDs from the hardware-id tool, device types
// of program ids, interface files, JSON files, IPv4 interfaces, interface kinds, router texts
// and the texts of LonTalk status codes. Every operation may be called from any thread.
class DriverUtil {
public:
    DriverUtil() = delete;

    // Name of the hardware-id tool, looked up along PATH; started without a shell.
    static const char* const hardwareIdTool;  // "hwtl"

    // "hwtl -g <index>": the Neuron ID of the tool's first output line; all zero when the
    // tool cannot be run, prints nothing or no six bytes of hex.
    [[nodiscard]] static NeuronId getNeuronId(int hardwareIndex);
    // "hwtl -d <index>"; the output is not read.
    static void freeNeuronId(int hardwareIndex);

    // Router program ids give the router types, the RNI and local NI ids their types, every
    // other id "/~/type/dev/LON".
    [[nodiscard]] static std::string getDeviceTypeForProgramId(const base::ProgId& programId);
    // The program id of a router or RNI type; an empty (invalid) id for any other type.
    [[nodiscard]] static base::ProgId getProgramIdForDeviceType(const std::string& deviceType);
    // "/~" + the path of the program id's interface file below resourceDir; empty when the
    // id is invalid or there is no file.
    [[nodiscard]] static std::string findXifFile(const base::ProgId& programId, const std::string& resourceDir);
    // The "keepLegacyNames" option of the driver's LON network, handed to the interface-file
    // converter; false without driver or network.
    [[nodiscard]] static bool getNetworkXifFlag(const LonDriverServices* driver);
    // Reads and parses the whole file; false when it cannot be opened or does not parse.
    [[nodiscard]] static bool readJsonFile(const std::string& path, json::Value& out);

    // A valid dotted address as it is, else the first IPv4 address of the host interface of
    // that name; 0xFFFFFFFF (host byte order) when neither gives one.
    [[nodiscard]] static uint32_t getIpAddressFromInterface(const std::string& text);
    // False for 0.0.0.0, 127.0.0.1 and 255.255.255.255 (host byte order).
    [[nodiscard]] static bool isValidIpAddress(uint32_t address);

    [[nodiscard]] static bool isIpInterface(const schema::Iface& iface);
    [[nodiscard]] static bool isIzotInterface(const schema::Iface& iface);
    [[nodiscard]] static bool isSmipInterface(const schema::Iface& iface);

    // The channel type text of a transceiver id ("Unknown" for unlisted ids and -1).
    [[nodiscard]] static std::string getTransceiverTypeText(int32_t transceiverId);
    // The first stack transceiver whose name equals name ("_" read as "/"); -1 when none.
    [[nodiscard]] static int32_t getTransceiverId(const std::string& name);
    // The last transceiver whose 16 parameter bytes equal params; -1 when none.
    [[nodiscard]] static int32_t getTransceiverIdForCommParams(const uint8_t* params);
    // The type text of the named transceiver; empty when none.
    [[nodiscard]] static std::string getTransceiverDisplayName(const std::string& name);
    // Type text and name ("/" written as "_") of a transceiver id; both "Unknown" for -1.
    static void getTransceiverName(int32_t transceiverId, std::string& type, std::string& name);
    // The same for the transceiver of a program id (its byte 6).
    static void getTransceiverName(const base::ProgId& programId, std::string& type, std::string& name);
    // The same for a channel's transceiver; both "Unknown" without channel.
    static void getTransceiverName(const LtLogicalChannel* channel, std::string& type, std::string& name);
    // The transceiver that the interface document's hardwareSubType names; false when none.
    [[nodiscard]] static bool getChannelTransceiverName(const schema::Iface& iface, std::string& type, std::string& name);
    // Gives the channel the named transceiver. Without force a LonTalk channel only changes
    // between ids 16 and 17 and otherwise answers whether it already has the id.
    [[nodiscard]] static bool setTransceiverType(LtLogicalChannel* channel, const std::string& name, bool force);

    // 0 "Configured", 1 "Learning", 2 "Bridge", 3 "Repeater"; "" for other numbers.
    [[nodiscard]] static std::string routerModeToString(int32_t mode);
    // 0 "Near", 1 "Far"; "" for other numbers.
    [[nodiscard]] static std::string routerSideToString(int32_t side);
    // Exact matches; 5 respectively -1 for any other text.
    [[nodiscard]] static int32_t routerModeFromString(const std::string& text);
    [[nodiscard]] static int32_t routerSideFromString(const std::string& text);

    // Texts of the LonTalk status fields; unlisted codes as decimal text.
    [[nodiscard]] static std::string errorLogToString(int32_t code);
    [[nodiscard]] static std::string modelToString(int32_t model);
    [[nodiscard]] static std::string nodeStateToString(int32_t state);
    [[nodiscard]] static std::string resetCauseToString(int32_t cause);

    // The status of a node: nine members, all texts.
    static void statusToJson(const LtStatus& status, json::Value& out);
    // The eight counters of a link as texts; nothing without link.
    static void linkStatisticsToJson(LtLinkBase* link, json::Value& out);
    // "DomainId", "DomainLength", "Subnet", "NodeId" of a domain entry as texts; nothing
    // without entry.
    static void domainToJson(const LtDomainConfiguration* entry, json::Value& out);

    // The LonTalk/IP statistics block (32-bit words, host byte order) as JSON: 26 common
    // words, then either per-direction or combined averages. A block shorter than 120 bytes
    // gives {"error": true}.
    static void ipStatisticsToJson(const base::Buffer& statistics, bool perDirection, json::Value& out);
};

}  // namespace tesk::lon_driver
