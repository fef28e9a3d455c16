#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "E2eSupport.h"

namespace tesk::testing::e2e {

// The main job's world for one test: a working directory with the demo's type files, the runner
// with the LON driver and the demo's simulated device (scripts/demo/lon-sim.json) steered through
// its control socket, and the platform's side of the value road (driver, host and interface
// documents, "driverInited", then the device /~/100 with its output nvoTemp and input
// nviSetpoint).
class LonWorld {
public:
    static constexpr const char* nid = "00D071000101";
    static constexpr const char* prefix = "e2e";
    // The datapoint documents of the device.
    static std::string outputTopic() { return std::string(prefix) + "/response/100/fb/fb0/dp/nvoTemp/dat"; }
    // The PUT of the NI's scanner block as the platform gives it (to "/<NI's id>/fb/scanner").
    static std::string scannerBlock();

    LonWorld();
    // false when the type files could not be laid out.
    bool ready() const { return _ready; }
    const std::string& dir() const { return _dir.path(); }
    const std::string& dbDir() const { return _dbDir; }
    // The simulated devices' control socket.
    const std::string& controlPath() const { return _control; }

    // The simulated devices' description file for the runners started from now on (the demo's
    // one device unless set).
    void setDescription(const std::string& path) { _description = path; }
    // Starts runner (log file runner<n>.log of the directory) with the LON driver on the broker,
    // the simulated devices in its process, and the database directory of this world; extra
    // arguments are added.
    bool startRunner(Child& runner, const Broker& broker, const std::string& mode,
                     const std::vector<std::string>& extra = {}, const std::string& logLevel = "debug");
    // Plays the platform on client (subscribed to the response topics) until the device's
    // nvoTemp, polled every pollRate seconds, reaches the platform; false (with the reason in
    // failure) when a step did not come. domain: the network's domain as hex text, which the
    // platform gives the network and the device takes; empty: the zero-length domain the driver
    // starts with.
    bool setUpDevice(Client& platform, const std::string& pollRate, std::string& failure,
                     const std::string& domain = "");
    // One line to the simulated devices' control socket; the answer in out, the exit code returned.
    int lonsim(const std::string& line, std::string& out);
    // Sets nvoTemp's raw value (two bytes as hex).
    bool setOutput(const std::string& hex);

private:
    TempDir _dir;
    std::string _dbDir;
    std::string _control;
    std::string _repo;
    std::string _description;
    int _runs = 0;
    bool _ready = false;
};

// Plays the platform's first documents on client: the LON driver, the local host with its
// network interface, the interface LON1, then "driverInited"; false when one was not published.
bool publishLonDriver(Client& platform);

}  // namespace tesk::testing::e2e
