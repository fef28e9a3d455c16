/*
 * Builds the world a LON end-to-end test runs in and plays the platform's side of the set-up. The
 * constructor lays out the directories and type files, startRunner launches the runner on them,
 * and setUpDevice then publishes documents and waits for the answers that supply the values for
 * its next step. lonsim reaches the simulated devices through the socket path that startRunner
 * hands the runner, so it needs a runner started from the same world.
 */
#include "LonWorld.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <thread>

namespace tesk::testing::e2e {

// The && chain keeps the order and stops at the first failed publish, so "driverInited" goes out
// only after all four documents.
bool publishLonDriver(Client& platform) {
    auto put = [&](const std::string& path, const std::string& body) {
        return platform.publishTo(std::string(LonWorld::prefix) + "/request" + path,
                                  R"({"method":"PUT","body":)" + body + "}");
    };
    return put("/1", R"({"meta":{"id":1,"type":"/~/type/driver/LON"}})") &&
           put("/20", R"({"meta":{"id":20,"type":"/~/type/host","hostType":"local","niface":{"/~/30":"127.0.0.1"}}})") &&
           put("/30", R"({"meta":{"id":30,"type":"/~/type/niface"},"inet":{"address":"127.0.0.1"}})") &&
           put("/31", R"({"meta":{"id":31,"type":"/~/type/iface","class":"tty","hardwarePath":"LON1","uniqueId":"U31"}})") &&
           put("/cmd/1/service/driverInited", R"({"processingState":"request"})");
}

std::string LonWorld::scannerBlock() {
    std::string dps;
    // Every name gets the same block with an empty "dat"; the comma is put before each entry
    // except the first, while dps is still empty.
    for (const char* name : {"scan", "executing", "ready", "error", "progress", "found", "existing", "blacklist",
                             "count", "population", "servicePinMessages", "autoMember", "unconfiguredOnly",
                             "zeroLengthDomain", "ownDomain", "ISIDRUMDomain", "createFromISIDRUM",
                             "createFromServicePin"})
        dps += std::string(dps.empty() ? "" : ",") + "\"" + name + R"(":{"cfg":{"type":"/~/type/dpCfg"},"dat":{}})";
    return R"({"method":"PUT","body":{"meta":{"type":"/~/type/fb/LON/scanner","label":"scanner"},"dp":{)" + dps + "}}}";
}

LonWorld::LonWorld() : _repo(std::string(TESK_TEST_DIR) + "/../../..") {
    _dbDir = _dir.path() + "/db";
    _control = _dir.path() + "/lonsim.sock";
    // The outer /res is what startRunner passes as --resDir; the rest of the path lies below it.
    const std::string types = "/res/res/driver/LON/varkind/0000000000000000-0";
    // mkdir makes one level at a time, so parents stand before their children. Any failure here or
    // in the copying below returns early and leaves _ready false.
    for (const char* sub : {"/config", "/db", "/res", "/res/res", "/res/res/driver", "/res/res/driver/LON",
                            "/res/res/driver/LON/varkind", types.c_str()})
        if (::mkdir((_dir.path() + sub).c_str(), 0700) != 0) return;
    for (const char* file : {"nvs.xml", "cps.xml", "enums.xml", "fps.xml"})
        if (!copyFile(_repo + "/scripts/demo/types/0000000000000000-0/" + file, _dir.path() + types + "/" + file))
            return;
    _ready = true;
}

bool LonWorld::startRunner(Child& runner, const Broker& broker, const std::string& mode,
                           const std::vector<std::string>& extra, const std::string& logLevel) {
    std::vector<std::string> args = {RunnerProcess::runnerPath(), "--lib", "ZOV_driver", "--socket", broker.url(),
                                     "--mode", mode, "--mqttPrefix", prefix, "--flush", "on", "--logLevel", logLevel,
                                     "--confDir", _dir.path() + "/config", "--dbDir", _dbDir, "--resDir",
                                     _dir.path() + "/res/", "--option", "initialObjectsDelayMs=1000"};
    // The extra arguments come last, so a repeated --option key can replace one set above: the
    // runner keeps the last value of a key.
    args.insert(args.end(), extra.begin(), extra.end());
    ::setenv("LONSTACK_SIM", (_description.empty() ? _repo + "/scripts/demo/lon-sim.json" : _description).c_str(), 1);
    ::setenv("LONSTACK_SIM_CONTROL", _control.c_str(), 1);
    // The child takes both variables from this process's environment, so they are set before the
    // start and removed after it, which keeps them from processes started later. _runs is raised
    // first: the logs are runner1.log, runner2.log and so on.
    const bool started = runner.start(args, _dir.path() + "/runner" + std::to_string(++_runs) + ".log");
    ::unsetenv("LONSTACK_SIM");
    ::unsetenv("LONSTACK_SIM_CONTROL");
    return started;
}

// Returns at the first step that fails, with failure set; on success failure is left untouched.
// The waits add up to 120 s at most, or 160 s with a domain.
bool LonWorld::setUpDevice(Client& platform, const std::string& pollRate, std::string& failure,
                           const std::string& domain) {
    auto put = [&](const std::string& path, const std::string& body) {
        return platform.publishTo(std::string(prefix) + "/request" + path, R"({"method":"PUT","body":)" + body + "}");
    };
    if (!publishLonDriver(platform)) {
        failure = "the platform's documents were not published";
        return false;
    }
    Client::Received ni;
    if (!findPublished(platform, R"("label":"LON NI")", ni, 60s)) {
        failure = "no LON NI";
        return false;
    }
    const std::string channel = jsonMember(ni.payload, "channel");
    if (!domain.empty()) {
        Client::Received network;
        if (!findPublished(platform, R"("type":"/~/type/network/LON")", network, 20s)) {
            failure = "no network document";
            return false;
        }
        const std::string id = jsonMember(network.payload, "id");
        // Counted before the publish, so that the wait below looks only at what arrives from here
        // on.
        const size_t from = platform.receivedCount();
        // Two hex digits make one byte: "A1B2C3D4E5F6" has 12 characters and gives domainLength 6.
        if (!put("/" + id, R"({"meta":{"id":)" + id + R"(,"type":"/~/type/network/LON","label":"LON",)"
                           R"("networkManagementService":"standalone","networkManagementMode":"onnet",)"
                           R"("address":{"domain":{"0":{"domainId":")" + domain + R"(","domainLength":)" +
                           std::to_string(domain.size() / 2) + "}}}}}")) {
            failure = "the network's domain was not published";
            return false;
        }
        // The NI takes the network's domain.
        if (!platform.waitFor(std::string(prefix) + "/response/" + jsonMember(ni.payload, "id") + "/meta",
                              R"("domainId":")" + domain + "\"", nullptr, 20s, from)) {
            failure = "the NI did not take the domain " + domain;
            return false;
        }
    }
    // pollRate is inserted without quotes and must therefore be the text of a JSON number, such as
    // "0.5".
    if (!put("/100", R"({"meta":{"id":100,"type":"/~/type/dev/LON","label":"sensor","uniqueId":")" + std::string(nid) +
                         R"(","link":{"channel":")" + channel +
                         R"("},"address":{"domain":{"0":{"subnet":200,"nodeId":1}}}},"fb":{"fb0":{"dp":{)"
                         R"("nvoTemp":{"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/LON/0000000000000000-0/SNVT_temp_p",)"
                         R"("direction":"out","handle":0,"pollRate":)" +
                         pollRate +
                         R"(}},"nviSetpoint":{"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/LON/0000000000000000-0/SNVT_temp_p",)"
                         R"("direction":"in","handle":1}}}}}})")) {
        failure = "the device document was not published";
        return false;
    }
    Client::Received address;
    if (!platform.waitFor(std::string(prefix) + "/response/100/meta", R"("subnet":)", &address, 30s)) {
        failure = "no device address";
        return false;
    }
    // An empty domain is passed as "-", since an empty string would vanish between the spaces and
    // shift subnet and node one argument forward.
    std::string out;
    // The simulated device takes the address the driver gave it, as commissioning would.
    if (lonsim("config " + std::string(nid) + " " + (domain.empty() ? "-" : domain) + " " +
                   jsonMember(address.payload, "subnet") + " " +
                   jsonMember(address.payload, "nodeId"),
               out) != 0) {
        failure = "lonsim config: " + out;
        return false;
    }
    if (!platform.waitFor(outputTopic(), R"("value":)", nullptr, 30s)) {
        failure = "no value of nvoTemp";
        return false;
    }
    return true;
}

// Runs the tool through the shell, which splits line into arguments. Only standard output lands in
// out, with its newlines, so a caller comparing an answer has to expect the trailing one.
int LonWorld::lonsim(const std::string& line, std::string& out) {
    out.clear();
    const std::string command = std::string(TESK_BINARY_DIR) + "/bin/lonsim --socket " + _control + " " + line;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    // pclose gives a wait status, not an exit code; a tool ended by a signal has no exit code and
    // yields -1, as a failed popen does.
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The 0 is nvoTemp's handle from the device document. The value is in hundredths: "07D0" is 2000
// and is published as 20.0.
bool LonWorld::setOutput(const std::string& hex) {
    std::string out;
    return lonsim("set " + std::string(nid) + " 0 " + hex, out) == 0;
}

}  // namespace tesk::testing::e2e
