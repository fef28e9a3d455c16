/*
 * Creates simulated devices from a JSON description and lets them be driven by lines of text over
 * a Unix socket. At start, two environment variables name the description file and the socket
 * path. Parsed devices are placed on the bus of their interface under the network mutex. A
 * detached thread then serves the socket: each line is checked, split into words and carried out
 * inside the device's own record, and one line of answer goes back. Sending a network variable is
 * the exception, as it waits until the access to the record has ended.
 */
#include "platform/LonStack/impl/SimControl.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/impl/Network.h"
#include "platform/LonStack/impl/SimJson.h"

namespace lonstack::impl {

namespace {

// These limits are repeated as plain numbers in the error texts below (1..228, 4096 entries), so
// change both together.
constexpr size_t maxNvLength = 228;
constexpr size_t maxNvs = 4096;
// One domain's worth: 255 subnets of 127 nodes.
constexpr size_t maxDevices = 32385;
// Alias and address entries cost a record each but only a number in the text: bounded in all,
// so that a short description cannot ask for gigabytes.
constexpr long long maxTableEntries = 1 << 20;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pairs of hex digits, nothing else; false for an odd count or another character.
bool hexBytes(const std::string& text, std::vector<uint8_t>& out, size_t maxBytes) {
    out.clear();
    // maxBytes is only an upper bound, and an empty text passes with no bytes; callers that need
    // an exact length compare the size afterwards. After a false return out may hold the bytes
    // read so far.
    if (text.size() % 2 != 0 || text.size() / 2 > maxBytes) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

std::string hexText(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

// The text must have exactly the length of a Neuron ID, and isValid must accept the result as
// well.
bool neuronId(const std::string& text, LtUniqueId& id) {
    std::vector<uint8_t> bytes;
    if (!hexBytes(text, bytes, LT_UNIQUE_ID_LENGTH) || bytes.size() != LT_UNIQUE_ID_LENGTH) return false;
    id = LtUniqueId(bytes.data());
    return id.isValid();
}

bool number(const std::string& text, long min, long max, long& out) {
    if (text.empty() || text.size() > 10) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Checking the end pointer refuses trailing characters, so "12x" is no number. out is written
    // only on success.
    if (errno != 0 || end == nullptr || *end != 0 || value < min || value > max) return false;
    out = value;
    return true;
}

std::vector<std::string> words(const std::string& line) {
    // Words beyond the eighth are dropped. The longest command has five, so a line with too many
    // still fails the word counts.
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word && out.size() < 8) out.push_back(word);
    return out;
}

// A member that may be left out: absent gives fallback; present it must be a whole number in
// [min, max], else false with the reason in error.
bool optionalCount(const SimJson& d, const std::string& key, long long min, long long max, long long fallback,
                   long long& out, std::string& error) {
    out = fallback;
    if (d.get(key) == nullptr) return true;
    // min - 1 is handed over as the fallback because it lies outside the range: with a minimum of
    // 1, a result of 0 can only mean a bad member.
    out = d.integer(key, min, max, min - 1);
    if (out >= min) return true;
    error = "\"" + key + "\" is not a whole number " + std::to_string(min) + ".." + std::to_string(max);
    return false;
}

// Only "uniqueId" and the "length" of each NV have to be given; the rest has defaults. On false
// the device may be half built and must be thrown away, as parseSimDevices does.
bool deviceOf(const SimJson& d, std::string& interfaceName, LtSimDevice& device, std::string& error) {
    if (d.kind != SimJson::Object) {
        error = "a device is no object";
        return false;
    }
    LtUniqueId id;
    if (!neuronId(d.string("uniqueId", ""), id)) {
        error = "\"uniqueId\" is not 12 hex digits of a valid Neuron ID";
        return false;
    }
    std::vector<uint8_t> program(8, 0);
    const std::string programText = d.string("programId", "0000000000000000");
    if (!hexBytes(programText, program, 8) || program.size() != 8) {
        error = "\"programId\" is not 16 hex digits";
        return false;
    }
    // Made with no network variables, so the length of 2 has no effect; they are added below, each
    // with its own length.
    device = LtSimDevice(id, LtProgramId(program.data()), 0, 2);
    interfaceName = d.string("interface", LtSimNetwork::DEFAULT_INTERFACE);
    if (interfaceName.empty() || interfaceName.size() > 64) {
        error = "bad \"interface\"";
        return false;
    }
    if (const SimJson* nvs = d.get("nvs")) {
        if (nvs->kind != SimJson::Array || nvs->items.size() > maxNvs) {
            error = "\"nvs\" is no array of at most 4096 entries";
            return false;
        }
        for (const SimJson& nv : nvs->items) {
            // The fallback of -1 makes a missing length fail the same way as one out of range.
            const long long length = nv.integer("length", 1, static_cast<long long>(maxNvLength), -1);
            if (length < 0) {
                error = "an NV \"length\" is not 1..228";
                return false;
            }
            // Taken before the entry is added, so NVs are numbered in the order of the array.
            const int index = static_cast<int>(device.nvConfigs.size());
            device.nvConfigs.emplace_back(index, LtNetworkVariableConfiguration::NV_TYPE, 1);
            device.nvConfigs.back().setOutput(nv.flag("output", false));
            std::vector<uint8_t> value(static_cast<size_t>(length), 0);
            if (const SimJson* v = nv.get("value")) {
                // A given value must have exactly the declared length, so a length of 2 needs four
                // hex digits. Without one the NV starts as zeros.
                if (v->kind != SimJson::String || !hexBytes(v->text, value, maxNvLength) ||
                    value.size() != static_cast<size_t>(length)) {
                    error = "an NV \"value\" is not hex text of its length";
                    return false;
                }
            }
            // The configuration was added above and its value only here, after the checks. Both
            // lists must end up equally long, since they are read by the same index.
            device.nvValues.push_back(value);
        }
    }
    long long aliases = 0;
    long long addresses = 0;
    long long nmVersion = 0;
    // Evaluation stops at the first member that is wrong, so error describes that one.
    if (!optionalCount(d, "aliases", 0, static_cast<long long>(maxNvs), 0, aliases, error) ||
        !optionalCount(d, "addresses", 0, 255, 15, addresses, error) ||
        !optionalCount(d, "nmVersion", 1, 255, 1, nmVersion, error))
        return false;
    // Aliases are numbered on from the last NV, so this has to follow the "nvs" loop: after 10 NVs
    // the first alias is 10.
    for (long long i = 0; i < aliases; ++i)
        device.aliases.emplace_back(static_cast<int>(device.nvConfigs.size() + static_cast<size_t>(i)),
                                    LtNetworkVariableConfiguration::ALIAS_TYPE, 0);
    device.addresses.resize(static_cast<size_t>(addresses));
    // The resize may shorten or extend the 15 default entries; each is then rebuilt with its own
    // position as index.
    for (size_t i = 0; i < device.addresses.size(); ++i) device.addresses[i] = LtAddressConfiguration(static_cast<int>(i));
    device.nmVersion = static_cast<int>(nmVersion);
    // Nothing reads what a described device took (no control line shows it), and the runner
    // that holds it may run for months.
    device.receivedLimit = 0;
    return true;
}

// The answer of a command about one device, read and changed in the device's record itself
// (network mutex held); a propagate that may go sets `propagate` instead.
std::string answerOn(const std::vector<std::string>& w, LtSimDevice& device, bool& propagate) {
    // answerFor has already made sure that the command is known and that a second word exists.
    // What is left to check here depends on the device.
    const std::string& command = w[0];
    if (command == "dump") {
        // One line of name=value pairs. An NV shows selector, direction, address table index and
        // value, as in "nv0=5/out/2/01FF". Of the domains only slot 0 appears.
        std::string out = "state=" + std::to_string(device.reportedState());
        const LtDomainConfiguration& d0 = device.domains[0];
        out += " domain=" + hexText(d0.getDomain().getData(), static_cast<size_t>(d0.getDomain().getLength()));
        out += " subnet=" + std::to_string(d0.getSubnet()) + " node=" + std::to_string(d0.getNode());
        for (size_t i = 0; i < device.nvConfigs.size(); ++i) {
            const auto& c = device.nvConfigs[i];
            out += " nv" + std::to_string(i) + "=" + std::to_string(c.getSelector()) + "/" +
                   (c.getOutput() ? "out" : "in") + "/" + std::to_string(c.getAddressTableIndex()) + "/" +
                   hexText(device.nvValues[i].data(), device.nvValues[i].size());
        }
        for (size_t i = 0; i < device.addresses.size(); ++i) {
            const auto& a = device.addresses[i];
            // Entries of address type 0 are left out, so the numbers after "address" can have
            // gaps.
            if (a.getAddressType() == 0) continue;
            out += " address" + std::to_string(i) + "=" + std::to_string(a.getAddressType()) + "/" +
                   std::to_string(a.getSubnet()) + "/" + std::to_string(a.getNode()) + "/" + std::to_string(a.getGroup());
        }
        return out;
    }
    if (command == "config") {
        if (w.size() != 5) return "error usage: config <nid> <domain> <subnet> <node>";
        std::vector<uint8_t> domain;
        long subnet = 0;
        long node = 0;
        // "-" is the domain of length 0.
        if (w[2] != "-" && (!hexBytes(w[2], domain, 6) || (domain.size() != 1 && domain.size() != 3 &&
                                                            domain.size() != 6)))
            return "error the domain is 1, 3 or 6 bytes of hex, or - for none";
        // The ranges start at 1, so neither subnet 0 nor node 0 can be configured.
        if (!number(w[3], 1, 255, subnet) || !number(w[4], 1, 127, node))
            return "error subnet 1..255 and node 1..127";
        // Replaces all of slot 0, with no key handed over, and leaves slot 1 alone. The node is
        // then made configured and online, so it takes part without a further command.
        device.domains[0] = LtDomainConfiguration(0, LtDomain(domain.data(), static_cast<int>(domain.size())), nullptr,
                                                  static_cast<int>(subnet), static_cast<int>(node));
        device.nodeState = LT_STATE_CONFIGURED;
        device.offline = false;
        return "ok";
    }
    long index = 0;
    // Shared by get, set and propagate. A device without network variables gives an upper limit of
    // -1, so each index is refused.
    if (w.size() < 3 || !number(w[2], 0, static_cast<long>(device.nvValues.size()) - 1, index))
        return "error no such NV index";
    const auto at = static_cast<size_t>(index);
    if (command == "get") {
        if (w.size() != 3) return "error usage: get <nid> <index>";
        return hexText(device.nvValues[at].data(), device.nvValues[at].size());
    }
    if (w.size() > 4) return "error too many words";
    std::vector<uint8_t> value;
    // The value is optional at this point because propagate may come without one; set asks for it
    // below. Checking it here lets answerFor parse it again without looking at the result.
    if (w.size() == 4 && (!hexBytes(w[3], value, maxNvLength) || value.empty()))
        return "error the value is hex text of 1 to 228 bytes";
    if (command == "set") {
        if (w.size() != 4) return "error usage: set <nid> <index> <hex>";
        // Changes the stored value only; nothing is sent, which is what propagate is for.
        device.nvValues[at] = value;
        return "ok";
    }
    // Only a request is noted here. The caller does the sending after changeDevice has returned,
    // and so outside the access to this record.
    propagate = true;
    return std::string();
}

std::string answerFor(const std::vector<std::string>& w) {
    if (w.empty()) return "error empty line";
    const std::string& command = w[0];
    // Checked before the Neuron ID, so a mistyped command is reported as such. At most 32
    // characters of it are repeated in the answer.
    if (command != "set" && command != "propagate" && command != "get" && command != "config" && command != "dump")
        return "error unknown command " + command.substr(0, 32);
    if (w.size() < 2) return "error Neuron ID missing";
    LtUniqueId id;
    if (!neuronId(w[1], id)) return "error bad Neuron ID";
    // In the record itself: a copy written back would undo what the network did to the device
    // meanwhile (a write of the platform, say).
    std::string answer;
    bool propagate = false;
    // The callback fills answer and propagate before changeDevice returns, so both can be used
    // right after it.
    if (!LtSimNetwork::changeDevice(id, [&](LtSimDevice& device) { answer = answerOn(w, device, propagate); }))
        return "error no such device";
    if (!propagate) return answer;
    std::vector<uint8_t> value;
    if (w.size() == 4) (void)hexBytes(w[3], value, maxNvLength);
    // answerOn has already accepted the index and the value, so the plain conversion of w[2]
    // cannot meet bad text here.
    return LtSimNetwork::propagateNv(id, static_cast<int>(std::strtol(w[2].c_str(), nullptr, 10)), value)
               ? "ok"
               : "error the NV is not bound";
}

// Serves one client at a time; others wait in the listen queue until it closes, fails or stays
// silent for five seconds. The loop ends when accept fails for a reason other than an interruption
// or an aborted connection.
void serve(int listener) {
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // A client that stops talking does not hold the control for long.
        timeval limit{5, 0};
        (void)::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // Kept across reads, since a line may arrive in pieces and one read may hold several
        // lines.
        std::string line;
        bool tooLong = false;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            // Covers the end of the connection, an error and the timeout alike. A last line
            // without its newline is dropped unanswered.
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    // Stores one character more than allowed, which is enough to tell that the
                    // line is too long and keeps the buffer bounded. The rest is skipped up to the
                    // newline.
                    if (line.size() < maxLine + 1) line += buffer[i];
                    tooLong = tooLong || line.size() > maxLine;
                    continue;
                }
                std::string answer =
                    tooLong ? "error line longer than " + std::to_string(maxLine) + " bytes" : controlLine(line);
                answer += '\n';
                (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                // The connection stays open, so the next line must start from a clean state.
                line.clear();
                tooLong = false;
            }
        }
        ::close(client);
    }
}

}  // namespace

// All or nothing: one bad device empties out and fails the whole text.
bool parseSimDevices(const std::string& text, std::vector<std::pair<std::string, LtSimDevice>>& out,
                     std::string& error) {
    out.clear();
    SimJson doc;
    if (!SimJson::parse(text, doc, error)) return false;
    const SimJson* devices = doc.get("devices");
    if (devices == nullptr || devices->kind != SimJson::Array || devices->items.size() > maxDevices) {
        error = "no \"devices\" array of at most " + std::to_string(maxDevices) + " devices";
        return false;
    }
    out.reserve(devices->items.size());
    long long entries = 0;
    for (const SimJson& d : devices->items) {
        std::pair<std::string, LtSimDevice> entry;
        if (!deviceOf(d, entry.first, entry.second, error)) {
            // Each earlier device was added to out, so its size is the position of the failing one
            // in the array.
            error = "device " + std::to_string(out.size()) + ": " + error;
            out.clear();
            return false;
        }
        // Counted over all devices together. The full 32385 devices with the default 15 addresses
        // come to 485775 entries, below the limit of 1048576.
        entries += static_cast<long long>(entry.second.aliases.size() + entry.second.addresses.size());
        if (entries > maxTableEntries) {
            error = "device " + std::to_string(out.size()) + ": the devices hold more than " +
                    std::to_string(maxTableEntries) + " alias and address entries in all";
            out.clear();
            return false;
        }
        out.push_back(std::move(entry));
    }
    return true;
}

std::string controlLine(const std::string& line) {
    // The socket loop has its own length check; this one holds for any other caller.
    if (line.size() > maxLine) return "error line longer than " + std::to_string(maxLine) + " bytes";
    std::string text = line;
    // One carriage return at the end is taken off, so lines ending in CR LF work too.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters. Tabs pass because they separate words.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return "error control character in the line";
    return answerFor(words(text));
}

bool startControlServer(const std::string& path, std::string& error) {
    sockaddr_un address{};
    // A path as long as sun_path is refused to leave room for the closing zero byte. The structure
    // starts out zeroed, so copying just the characters leaves the path terminated.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        error = "path empty or longer than " + std::to_string(sizeof(address.sun_path) - 1) + " bytes";
        return false;
    }
    struct stat existing {};
    // A socket left by an earlier run goes; any other file stays and the control does not start.
    if (::lstat(path.c_str(), &existing) == 0) {
        // lstat looks at the path itself, so a symbolic link counts as a file in the way even if
        // it leads to a socket.
        if (!S_ISSOCK(existing.st_mode)) {
            error = "a file that is no socket is in the way";
            return false;
        }
        (void)::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    // Made with no rights for others from the start; then exactly 0600.
    const mode_t old = ::umask(0177);
    // The umask belongs to the whole process, so it is put back straight after the bind, before
    // the result is examined.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    (void)::umask(old);
    // The mode is set before listen, so no client can connect until the rights are final.
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        // The text is taken before the close, which could change errno.
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // The thread now owns the listening descriptor. Being detached, it cannot be joined or told to
    // stop from here.
    std::thread([fd] { serve(fd); }).detach();
    return true;
}

// Each variable is optional and handled on its own. Problems are printed to stderr and do not stop
// the start, so a bad description leaves the network without its devices.
void configureFromEnvironment(Network& net) {
    if (const char* file = std::getenv("LONSTACK_SIM")) {
        std::ifstream in(file, std::ios::binary);
        std::string text;
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        }
        std::vector<std::pair<std::string, LtSimDevice>> devices;
        std::string error;
        if (!in) {
            std::fprintf(stderr, "LONSTACK_SIM: %s cannot be read\n", file);
        } else if (!parseSimDevices(text, devices, error)) {
            std::fprintf(stderr, "LONSTACK_SIM: %s: %s\n", file, error.c_str());
        } else {
            // Taken only after reading and parsing, so the mutex is not held during file access;
            // it then covers the uniqueness test and the insertion together.
            std::lock_guard<std::mutex> lock(net.mutex);
            for (auto& entry : devices) {
                auto& bus = net.buses[entry.first];
                if (!bus) bus = makeBus(entry.first);
                bool taken = false;
                // A Neuron ID must be unique across all interfaces, so each bus is searched and
                // not just the target one. The first device with an ID stays; a later one is
                // reported and skipped.
                for (const auto& other : net.buses) taken = taken || other.second->devices.count(entry.second.uniqueId) != 0;
                if (taken) {
                    std::fprintf(stderr, "LONSTACK_SIM: %s: a Neuron ID is there twice\n", file);
                    continue;
                }
                (void)bus->put(std::move(entry.second));
            }
        }
    }
    // Comes after the devices are in place and the mutex is released, so the first control line
    // already finds them.
    if (const char* path = std::getenv("LONSTACK_SIM_CONTROL")) {
        std::string error;
        if (!startControlServer(path, error))
            std::fprintf(stderr, "LONSTACK_SIM_CONTROL: %s: %s\n", path, error.c_str());
    }
}

}  // namespace lonstack::impl
