#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "tesk/base/Unique.h"

namespace tesk::lon_driver {

// The datapoint reads of remote devices that are out on the LON, by device: each device has at
// most one out, and the devices not known to answer (none of their reads ended yet, or the last
// one failed) share a few of the host NI's outgoing messages between them. A read of a device
// that does not answer holds its message until its time-out; without these bounds twenty of
// them polled every half second take every message, and the reads and writes of the devices
// that answer wait behind them. A read that may not go now waits here and is handed back when a
// read of its device, or one of the share, ends. Driver thread only.
class DevicePolls {
public:
    using RID = base::Unique::RID;
    using Clock = std::chrono::steady_clock;

    // A read that waited and may be asked for again; requested: the platform asked for it
    // (else it is a poll).
    struct Held {
        RID dp;
        bool requested;
    };

    // share: reads of devices not known to answer out at once; staleMs: how long a read counts
    // as out when its end never comes.
    DevicePolls(int32_t share, int32_t staleMs);

    // A read of dp on device wants to go out at now. True: it may (started follows). False: it
    // waits here, or the same read is out already and its answer serves both.
    [[nodiscard]] bool admit(RID device, RID dp, bool requested, Clock::time_point now);
    // The read admitted went out under the transaction.
    void started(RID device, RID dp, int32_t transactionId, Clock::time_point now);
    // A transaction ended, answered or not (those of no read here are ignored): the reads that
    // waited for it, to be asked for again, oldest first.
    [[nodiscard]] std::vector<Held> ended(int32_t transactionId, bool answered);
    // Looks at one more device (round robin) and forgets it when exists says it is gone and
    // nothing of it is out or waits: a call per read keeps the table to the devices there are.
    void sweep(const std::function<bool(RID)>& exists);

    // Reads out that count in the share.
    [[nodiscard]] size_t getShareOut() const { return _shareOut.size(); }
    [[nodiscard]] size_t getDeviceCount() const { return _devices.size(); }

private:
    static constexpr int32_t kNone = -1;

    struct Device {
        int32_t out = kNone;  // transaction of the read out
        RID outDp = base::Unique::InvalidRID;
        Clock::time_point since;
        bool inShare = false;
        // -1: no read ended yet; 0: the last was answered; n: the last n failed.
        int32_t failures = -1;
        bool queued = false;   // waits in _waiting for the share
        bool granted = false;  // its turn came: it waits at the front if another took the room
        std::deque<Held> held;
    };

    static bool needsShare(const Device& d) { return d.failures != 0; }
    // Devices whose reads never ended go first, then those whose last one failed once, then the rest.
    static size_t waitingClass(const Device& d) { return d.failures < 0 ? 0 : d.failures == 1 ? 1 : 2; }
    void hold(Device& d, RID dp, bool requested);
    void queue(RID device, Device& d);
    // The read out is forgotten: its end did not come in time.
    void forget(Device& d);
    void forgetStale(Device& d, Clock::time_point now);
    // The first held read of the next device waiting for the share; false when none waits.
    bool nextWaiting(std::vector<Held>& released);

    const size_t _share;
    const Clock::duration _stale;
    std::map<RID, Device> _devices;
    std::unordered_map<int32_t, RID> _byTransaction;
    std::set<int32_t> _shareOut;
    std::deque<RID> _waiting[3];
    RID _sweepFrom = base::Unique::InvalidRID;
};

}  // namespace tesk::lon_driver
