#include "tesk/base/QueueClock.h"

#include <time.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define TESK_QUEUE_CLOCK_COUNTER 1
#else
#define TESK_QUEUE_CLOCK_COUNTER 0
#endif

namespace tesk::base {

namespace {

int64_t monotonicNs() {
    timespec ts;
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0 || ts.tv_sec == 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

#if TESK_QUEUE_CLOCK_COUNTER

// The counter ticks at one rate on every core and in every power state, and the kernel found it
// in step across cores (else it would not keep time by it).
bool counterUsable() {
    std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    if (!(source >> name) || name != "tsc") return false;
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 5, "flags") != 0) continue;
        bool constant = false, nonstop = false;
        std::istringstream flags(line.substr(line.find(':') + 1));
        std::string flag;
        while (flags >> flag) {
            if (flag == "constant_tsc") constant = true;
            if (flag == "nonstop_tsc") nonstop = true;
        }
        return constant && nonstop;
    }
    return false;
}

struct Pair {
    uint64_t ticks;
    int64_t ns;
};

// A counter reading and a monotonic one taken as close together as a few tries allow.
Pair readPair() {
    Pair best{0, 0};
    uint64_t bestSpread = ~uint64_t{0};
    for (int i = 0; i < 8; ++i) {
        const uint64_t before = __rdtsc();
        const int64_t ns = monotonicNs();
        const uint64_t after = __rdtsc();
        if (after - before < bestSpread) {
            bestSpread = after - before;
            best = Pair{before + (after - before) / 2, ns};
        }
    }
    return best;
}

enum State : int { kUnchecked, kCalibrating, kFinishing, kCounter, kMonotonic };

// Read by every sender and receiver, so on a line of its own that nothing writes once the
// counter is in use. The pairs and the factor are written before the state moves on (release)
// and read after it was seen (acquire).
struct alignas(64) Calibration {
    std::atomic<int> state{kUnchecked};
    Pair start{0, 0};
    Pair anchor{0, 0};
    double nsPerTick = 0;
};
Calibration gClock;

int64_t slowNow() {
    int state = gClock.state.load(std::memory_order_acquire);
    if (state == kUnchecked) {
        static const bool usable = counterUsable();
        int expected = kUnchecked;
        if (!usable) {
            gClock.state.compare_exchange_strong(expected, kMonotonic, std::memory_order_relaxed);
            return monotonicNs();
        }
        const Pair start = readPair();
        if (gClock.state.compare_exchange_strong(expected, kFinishing, std::memory_order_acquire)) {
            gClock.start = start;
            gClock.state.store(start.ns == 0 ? kMonotonic : kCalibrating, std::memory_order_release);
        }
        return monotonicNs();
    }
    const int64_t now = monotonicNs();
    if (state != kCalibrating || now - gClock.start.ns < QueueClock::kCalibrationNs) return now;
    int expected = kCalibrating;
    if (!gClock.state.compare_exchange_strong(expected, kFinishing, std::memory_order_acquire)) return now;
    const Pair anchor = readPair();
    if (anchor.ns == 0 || anchor.ticks <= gClock.start.ticks) {
        gClock.state.store(kMonotonic, std::memory_order_release);
        return now;
    }
    gClock.anchor = anchor;
    gClock.nsPerTick =
        static_cast<double>(anchor.ns - gClock.start.ns) / static_cast<double>(anchor.ticks - gClock.start.ticks);
    gClock.state.store(kCounter, std::memory_order_release);
    return now;
}

#endif

}  // namespace

int64_t QueueClock::nowNs() {
#if TESK_QUEUE_CLOCK_COUNTER
    if (gClock.state.load(std::memory_order_acquire) != kCounter) return slowNow();
    // The counter is not ordered against earlier loads, so a reading may fall a little before
    // the anchor that another thread took: such a one counts as the anchor itself.
    const uint64_t ticks = __rdtsc();
    const uint64_t since = ticks > gClock.anchor.ticks ? ticks - gClock.anchor.ticks : 0;
    return gClock.anchor.ns + static_cast<int64_t>(static_cast<double>(since) * gClock.nsPerTick);
#else
    return monotonicNs();
#endif
}

bool QueueClock::usesCounter() {
#if TESK_QUEUE_CLOCK_COUNTER
    return gClock.state.load(std::memory_order_acquire) == kCounter;
#else
    return false;
#endif
}

}  // namespace tesk::base
