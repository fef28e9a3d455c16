/*
 * Gathers the helpers for text, time and reporting. The text functions turn addresses and protocol
 * times into printable strings, and the packet viewer builds its lines from several of them. There
 * are two time sources: the wall clock for texts, and a monotonic clock for measuring intervals,
 * and their values must not be mixed. The CSReport functions format a message once in report() and
 * pass it to the trace and the logger, while IdsToFormat looks up message formats by number.
 */
#include "ZOV_driver/cfgsrv/Utilities.h"

#include <arpa/inet.h>
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "ZOV_driver/support/CsTrace.h"
#include "tesk/base/Logger.h"

namespace tesk::lon_ltip_config_server {

using tesk::base::Logger;

// Takes the socket structure in network order and converts both parts. A null pointer or another
// address family gives a fixed phrase, so the result can be printed without a check. The longest
// address with port is 21 characters and fits the buffer.
std::string addressText(const sockaddr_in* address) {
    if (!address) return "unknown address";
    if (address->sin_family != AF_INET) return "unknown address family";
    const uint32_t a = ntohl(address->sin_addr.s_addr);
    char text[32];
    snprintf(text, sizeof text, "%u.%u.%u.%u:%i", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
             static_cast<int>(ntohs(address->sin_port)));
    return text;
}

// The value counts seconds from 1900, as NTP does, and 2208988800 is the distance to the Unix
// epoch of 1970. Exactly that value gives 1970-01-01T00:00:00Z; anything smaller, 0 included,
// prints as an all-zero date. The raw number follows in brackets either way. The largest 32-bit
// value falls in February 2036.
std::string dateTimeText(uint32_t value) {
    char text[64];
    if (value < 2208988800u) {
        snprintf(text, sizeof text, "0000-00-00T00:00:00Z(%u)", value);
        return text;
    }
    const time_t t = static_cast<time_t>(value - 2208988800u);
    tm utc{};
    gmtime_r(&t, &utc);
    snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ(%u)", static_cast<unsigned>(utc.tm_year + 1900),
             static_cast<unsigned>(utc.tm_mon + 1), static_cast<unsigned>(utc.tm_mday),
             static_cast<unsigned>(utc.tm_hour), static_cast<unsigned>(utc.tm_min),
             static_cast<unsigned>(utc.tm_sec), value);
    return text;
}

// Shows a millisecond stamp together with its distance from the local wall clock. 0 is printed
// alone, without a distance.
std::string timeStampText(uint32_t value) {
    if (value == 0) return "0ms";
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Only the low 32 bits of the milliseconds are kept, so the clock wraps about every 49.7 days,
    // like a 32-bit stamp. The 64-bit arithmetic keeps the product from overflowing before the
    // cut.
    const uint32_t now = static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u +
                                               static_cast<uint64_t>(tv.tv_usec) / 1000u);
    char text[48];
    // The unsigned subtraction is read as signed, which makes stamps in the past negative and
    // survives a wrap. A value of 5000 at 7000 gives -2000; a value of 100 at 4294967196 gives
    // 200.
    snprintf(text, sizeof text, "%ums(%dms))", value, static_cast<int32_t>(value - now));
    return text;
}

// UTC with milliseconds, cut and not rounded: 999999 microseconds print as .999, so the fraction
// never reaches a fourth digit.
std::string currentTimeText() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const time_t t = tv.tv_sec;
    tm utc{};
    if (!gmtime_r(&t, &utc)) return "0000-00-00T00:00:00Z";
    char text[48];
    snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<unsigned>(utc.tm_year + 1900),
             static_cast<unsigned>(utc.tm_mon + 1), static_cast<unsigned>(utc.tm_mday),
             static_cast<unsigned>(utc.tm_hour), static_cast<unsigned>(utc.tm_min),
             static_cast<unsigned>(utc.tm_sec), static_cast<unsigned>(tv.tv_usec / 1000));
    return text;
}

// Expects host order, so the top byte prints first: 0x01020304 gives 1, 2, 3 and 4. Port 0 means
// no port and leaves out the colon as well.
std::string IpToText(uint32_t address, uint16_t port) {
    char text[32];
    const int a = static_cast<int>(address >> 24), b = static_cast<int>((address >> 16) & 255),
              c = static_cast<int>((address >> 8) & 255), d = static_cast<int>(address & 255);
    if (port == 0)
        snprintf(text, sizeof text, "%d.%d.%d.%d", a, b, c, d);
    else
        snprintf(text, sizeof text, "%d.%d.%d.%d:%d", a, b, c, d, static_cast<int>(port));
    return text;
}

// The temporary string lives until the end of the full statement, so the pointer is valid during
// the assignment.
void IpToText(uint32_t address, uint16_t port, CString& out) { out = IpToText(address, port).c_str(); }

// Setting the system clock does not make this value jump, so it suits time-outs. Its start point
// is unspecified; only differences between two readings mean something. The seconds are widened
// before the multiplication to avoid overflow.
int64_t monotonicMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Wraps to 0 after about 49.7 days. Compare two readings by unsigned subtraction, not by size: 50
// minus 4294967246 gives the correct 100 ms.
uint32_t tickCount() { return static_cast<uint32_t>(monotonicMicros() / 1000); }

namespace {
enum ReportKind { REPORT_DEBUG, REPORT_INFO, REPORT_ERROR };

// The attribute stands on a separate declaration because GCC does not accept it there on a
// definition. The 0 says that the arguments come as a va_list, so only the format itself can be
// checked.
void report(ReportKind kind, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void report(ReportKind kind, const char* format, va_list args) {
    if (!format) return;
    // Formatted once, because vsnprintf uses up the va_list and the same text goes to both the
    // trace and the logger. Messages beyond 2079 characters are cut.
    char text[2080];
    vsnprintf(text, sizeof text, format, args);
    CS_TRACE(0, "%s", text);
    // Errors are logged without a level check. Debug and info reports share the other branch, so
    // both appear in the log only while the debug level is enabled; the trace call above gets all
    // three kinds.
    if (kind == REPORT_ERROR)
        Logger::error("%s\n", text);
    else if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("%s\n", text);
}
}  // namespace

void CSReportDebug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(REPORT_DEBUG, format, args);
    va_end(args);
}

// Logged at debug level like CSReportDebug; the separate kind has no effect on the output.
void CSReportInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(REPORT_INFO, format, args);
    va_end(args);
}

void CSReportError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(REPORT_ERROR, format, args);
    va_end(args);
}

namespace {
// The id is the lookup key and the text is a printf format whose placeholders the caller must
// fill.
struct MessageText {
    int32_t id;
    const char* text;
};
// Formats picked at run time escape the compiler's check, so a changed placeholder must be matched
// in number, type and order by the code that uses the id. The ids have gaps and the search is
// linear, so they are no array index. Some texts are fragments: 356 and 357 start a new line and
// end in 0x for hex digits to follow, and in 352 the first %s touches the next word, so a
// non-empty insert must bring its own space.
const MessageText kMessages[] = {
    {252, "Unknown packet type received from %s"},
    {253, "Failed authentication on packet from %s"},
    {254, "(unknown device)"},
    {255, "Packet received from unknown address/port %s"},
    {256, "Runt packet (%d bytes) received from %s"},
    {257, "Runt or Missing authentication code on packet from %s"},
    {258, "Non-Dozavav vendor-specific packet received from %s"},
    {259, "Device %s moved to the disabled router list by channel %s"},
    {260, "Failed segmentation packet received from %s, req. ID %d, segment %d"},
    {261, "Segmented payload size %d larger than max %d, packet ignored"},
    {262, "Segmented payload failed to parse from %s"},
    {281, "Detected an incompatible device %s (type: %s) in channel %s"},
    {282, "Device (%s) is automatically put into disabled mode!"},
    {294, "# # # Unable to Diagnose device %s. (Device is disabled!) # # #"},
    {295, "# # # Unable to Diagnose device %s. (IP not configured!) # # #"},
    {296, "# # # Unable to Diagnose device %s. (External IP not configured!) # # #"},
    {297, "# # # Starting Diagnostics for device %s # # #"},
    {298, "No members exist for channel '%s'."},
    {299, "# # # Completed Diagnostics for device %s # # #"},
    {301, "Missing secure bit in header for authenticated packet %s"},
    {302, "Packet received from disabled device %s"},
    {303, "Accepting stale device %s packet from %s"},
    {304, "Received stale device %s packet from %s"},
    {307, "Received other device's Channel Routing packet from %s"},
    {308, "Accepting stale Channel Routing packet from %s"},
    {309, "Received stale Channel Routing packet from %s"},
    {310, "Received new Channel Routing packet from %s"},
    {311, "Received current Channel Routing packet from %s"},
    {312, "Failed to parse Channel Routing packet from %s"},
    {313, "Failed to parse Channel Members packet from %s"},
    {314, "Received a Channel Members packet from %s, count: %d"},
    {315, "Received Device %s from %s, updating"},
    {316, "Failed to parse Device Configure packet from %s"},
    {317, "Sending Channel Membership packet to %s per request"},
    {318, "No Channel Membership packet to send to %s"},
    {319, "Sending Channel Routing packet for %s to %s"},
    {320, "Failed to parse Time Synch. packet from %s"},
    {321, "Sending Request Channel Routing to %s to satisfy %s"},
    {322, "Request for Channel Routing for unknown device %s from %s"},
    {323, "Failed to parse Request Channel Routing from %s"},
    {324, "Received Request Device Configuration packet from %s (?)"},
    {325, "Received Device Statistics packet from %s"},
    {326, "Failed to parse Device Statistics packet from %s"},
    {327, "Received i.LON Configuration packet from %s"},
    {328, "Failed to parse i.LON Configuration packet from %s"},
    {329, "Received Send List packet from %s"},
    {330, "Received Request Send List packet from %s"},
    {332, "Sending Request i.LON Configuration to %s"},
    {333, "Sending Dozavav Configuration packet to %s"},
    {334, "Sending Dozavav Mode packet to %s"},
    {335, "# # # Cancelling Diagnostics due to timeout for device %s # # #"},
    {336, "Re-sending request to %s"},
    {337, "Sending Request Device Configuration packet to %s"},
    {339, "Received Dozavav Version packet from %s"},
    {340, "Received Dozavav Mode packet from %s"},
    {341, "Failed to set proper Dozavav Mode on %s:%d"},
    {342, "Incorrect Dozavav Mode on %s:%d, resetting"},
    {343, "Received Request Dozavav Version packet from %s"},
    {344, "Received Request Dozavav Device ID packet from %s"},
    {345, "Received Segmented packet from %s (!)"},
    {346, "Received a LonTalk Data packet from %s (!)"},
    {347, "Received invalid or unknown packet from %s"},
    {348, "UDP: Socket write error: %d"},
    {349, "UDP: Socket read error: %d"},
    {350, "UDP: Socket creation error: %d"},
    {351, "Failed to create outgoing segmented packet"},
    {352, "Received ACK %sResponse packet from %s with request Id. %d"},
    {353, "Sending Device Configuration packet to %s"},
    {354, "Sending empty Channel Membership packet to %s"},
    {355, "Sending Request Channel Routing to %s for %s"},
    {356, "\r\n    actual    0x"},
    {357, "\r\n    expected  0x"},
    {359, "Sending Request Device Mode packet to %s"},
    {360, "Sending Request Device Version packet to %s"},
    {361, "Received Dozavav Device ID packet from %s"},
    {362, "%s MISMATCH Device IP address: %s, configured IP address: %s."},
    {363, "Sending Request Channel Membership packet to %s"},
    {367, "Wrong authentication algorithm used by %s"},
    {370, "Sending REBOOT to %s"},
    {371, "Sending ReqTimesync packet to %s"},
    {372, "The device %s is out of time sync."},
    {373, "The channel %s is out of time sync."},
    {374, "%s MISMATCH Device Config Channel Membership date/time: %s, Device: %s"},
    {375, "%s MISMATCH Device CS IP address: %s, Channel IP address: %s"},
    {376, "%s MISMATCH Device NTP address #1: %s, configured NTP address: %s"},
    {377, "%s MISMATCH Device NTP address #2: %s, configured NTP address: %s"},
    {378, "Received correct Device Configuration packet from %s"},
    {379, "%s There is no Channel Membership packet for channel %s"},
    {380, "%s MISMATCH Local Channel Membership date/time: %s, Device: %s"},
    {381, "Config Server's Channel Membership date/time has been updated to %s"},
    {382, "%s MISMATCH Channel Membership contents."},
    {383, "Received correct Channel Membership packet from %s"},
    {384, "Bad parse on local Channel Membership packet from %s"},
    {385, "Received Channel Routing packet for unwanted device %s"},
    {386, "%s MISMATCH local Channel Routing packet for device %s"},
    {387, "The correct packet is:"},
    {388, "Received correct Channel Routing packet from %s for %s"},
    {389, "There is no local Channel Routing packet for %s"},
    {390, "Received TimeSynchResponse packet from %s\r\n  Time offset: %d ms (Timestamp difference: %d ms, "
          "Round-trip time: %d ms)"},
    {406, "Failed authentication on packet %s from %s but continue processing.."},
    {407, "Fixed up extended header for stored Channel Routing packet %s"},
    {408, "Customized Channel Routing packet for %s"},
    {409, "Customized Channel Membership packet for %s"},
    {410, "Incorrect Dozavav Mode on %s:%d"},
    {411, "Received correct Dozavav Mode packet from %s"},
    {412, "Failed to parse i.LON Configuration packet from %s"},
    {413, "Received Device %s from %s"},
    {414, "Updating %s Config Server IP/Port to %s"},
};
}  // namespace

// An unknown id is traced and gives an empty string, not null, so the result can still be passed
// on as a format and prints nothing. The pointer refers to a literal and must not be freed.
const char* IdsToFormat(int32_t id) {
    for (const auto& m : kMessages)
        if (m.id == id) return m.text;
    CS_TRACE(0, "Unknown Message: %i", static_cast<int>(id));
    return "";
}

}  // namespace tesk::lon_ltip_config_server
