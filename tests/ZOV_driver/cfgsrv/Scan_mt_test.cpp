/*
 * Runs the network scanner and its launcher with real child processes: a small shell script in
 * place of the ARP scan, and the system's sleep command. The scanner starts the script by a
 * relative path, so each scanner test works in a scratch directory. Output is handled on another
 * thread, which is why the tests wait for the done counter or for wait() before they look at
 * events and errors.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ListenerPeer_testutil.h"
#include "LonDeviceTest.h"
#include "ZOV_driver/cfgsrv/EventMessage.h"
#include "ZOV_driver/cfgsrv/ExternalLauncher.h"
#include "ZOV_driver/cfgsrv/IpV4NetworkScanner.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

using namespace tesk::lon_ltip_config_server;
using cfgsrv_test::eventually;

namespace {

// A scratch directory that is the working directory while the test runs.
struct WorkDir {
    std::string path;
    std::string previous;
    WorkDir() {
        char buffer[PATH_MAX];
        previous = getcwd(buffer, sizeof buffer) ? buffer : ".";
        char name[] = "/tmp/cfgsrv_scanXXXXXX";
        // mkdtemp writes the final name into its argument, so name has to be an array and not a
        // pointer to a literal.
        path = mkdtemp(name) ? name : "";
        EXPECT_FALSE(path.empty());
        EXPECT_EQ(0, chdir(path.c_str()));
    }
    // Goes back first, then deletes. rmdir removes only empty directories, so a test that leaves a
    // new file behind must add it to this list. The tests declare their WorkDir first, so it is
    // destroyed after the scanner.
    ~WorkDir() {
        (void)chdir(previous.c_str());
        const std::string rm[] = {"/script/arpScan.sh", "/args.txt", "/pwned"};
        for (const auto& f : rm) ::unlink((path + f).c_str());
        ::rmdir((path + "/script").c_str());
        ::rmdir(path.c_str());
    }
    void script(const std::string& body) {
        ::mkdir("script", 0755);
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable and run.
        std::ofstream("script/arpScan.sh") << "#!/bin/sh\n" << body;
        ::chmod("script/arpScan.sh", 0755);
    }
};

struct RecordingScanner : IpV4NetworkScanner {
    // Raised on another thread while the test polls it, hence atomic.
    std::atomic<int> done{0};
    void onScanDone(EventBase*) override { ++done; }
};

struct RecordingLauncher : ExternalLauncher {
    std::atomic<int> done{0};
    // Has no lock, so read it only after wait() has returned or done has been seen to change.
    std::vector<std::string> errors;  // reader thread until done
    int parseLine(EventBase*, const std::string& line, bool error) override {
        if (error) errors.push_back(line);
        return 0;
    }
    void onScanDone(EventBase*) override { ++done; }
};

std::vector<EventMessage> eventsOf(tesk::base::MessageQueue& queue) {
    std::vector<EventMessage> out;
    // Empties the queue. Each message belongs to the caller and is deleted here, so the event is
    // copied out before that; messages of other kinds are dropped.
    while (tesk::base::StaticMessage* r = queue.receive(0, tesk::base::MessageQueue::low)) {
        if (auto* m = dynamic_cast<EventMessage*>(r->getDynamicMessage())) out.push_back(*m);
        delete r;
    }
    return out;
}

}  // namespace

TEST(IpV4NetworkScannerTest, ScriptGetsSeparateArgumentsAndItsAddressesBecomeEvents) {
    WorkDir dir;
    dir.script(
        "printf '%s\\n' \"$@\" > args.txt\n"
        "echo 192.168.1.7\n"
        "echo 0.0.0.0\n"
        "echo '3 packets received'\n"
        "echo 'not an address'\n"
        "echo 'no route' >&2\n");
    std::unique_ptr<tesk::base::MessageQueue> queue{tesk::base::MessageQueue::create(100)};
    tesk::testing::FakeLonDriver driver;
    RecordingScanner scanner;
    scanner.m_iEventId = 0;
    scanner.m_pDriverQueue = queue.get();
    scanner.m_dwOwnAddress = 0xC0A80114;  // 192.168.1.20
    scanner.m_pDriver = &driver;
    EXPECT_EQ(0, scanner.start(0xC0A80101, 0xC0A801FE, "eth0; touch pwned"));
    EXPECT_TRUE(eventually([&] { return scanner.done.load() == 1; }, 5000));
    EXPECT_EQ(std::vector<std::string>{"5/channel/'./script/arpScan.sh' failed with error: no route"}, driver.sysLogs)
        << "the error line goes to the driver's system log";

    std::ifstream argsFile("args.txt");
    std::stringstream args;
    args << argsFile.rdbuf();
    EXPECT_EQ("--ignoredups\n--interface=eth0; touch pwned\n192.168.1.1-192.168.1.254\n", args.str());
    EXPECT_NE(0, ::access("pwned", F_OK));

    const auto events = eventsOf(*queue);
    // One event for the scanner's own address, which lies in the range and comes first marked
    // "ignore", and one for the address found.
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("192.168.1.20", events[0].get("Address"));
    EXPECT_EQ("ignore", events[0].get("Progress"));
    EXPECT_EQ("192.168.1.7", events[1].get("Address"));
    EXPECT_EQ("", events[1].get("Progress"));
}

TEST(IpV4NetworkScannerTest, OwnAddressOutsideTheRangeIsNotReported) {
    WorkDir dir;
    // The blanks around the first address must be removed, and 300 doesn't fit into an address
    // byte, so the second line yields no event.
    dir.script("echo ' 10.0.0.9 '\necho 10.0.0.300\n");
    std::unique_ptr<tesk::base::MessageQueue> queue{tesk::base::MessageQueue::create(100)};
    RecordingScanner scanner;
    scanner.m_iEventId = 0;
    scanner.m_pDriverQueue = queue.get();
    scanner.m_dwOwnAddress = 0x0A000001;
    EXPECT_EQ(0, scanner.start(0x0A000002, 0x0A000010, ""));
    EXPECT_TRUE(eventually([&] { return scanner.done.load() == 1; }, 5000));
    const auto events = eventsOf(*queue);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("10.0.0.9", events[0].get("Address"));
}

TEST(ExternalLauncherTest, CancelEndsTheProgramAndMissingProgramsAreReported) {
    {
        RecordingLauncher launcher;
        ASSERT_TRUE(launcher.run("/bin/sleep", {"30"}));
        EXPECT_FALSE(launcher.run("/bin/sleep", {"30"}));  // one run at a time
        const auto before = std::chrono::steady_clock::now();
        launcher.cancel();
        launcher.wait();
        // The program would sleep for 30 seconds, so returning within 5 shows that cancel() ended
        // it.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
        // A cancelled run doesn't report itself as done.
        EXPECT_EQ(0, launcher.done.load());
        EXPECT_FALSE(launcher.run("/bin/sleep", {"1"}));  // nothing restarts a cancelled launcher
    }
    RecordingLauncher missing;
    // run() returns true even though the program doesn't exist. The failure arrives later as one
    // error line, followed by the usual done call.
    ASSERT_TRUE(missing.run("/nonexistent/arpScan.sh", {}));
    missing.wait();
    EXPECT_EQ(1, missing.done.load());
    ASSERT_EQ(1u, missing.errors.size());
    EXPECT_NE(std::string::npos, missing.errors[0].find("cannot be started"));
}
