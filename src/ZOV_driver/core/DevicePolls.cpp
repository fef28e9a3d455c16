/*
 * Decides when a read of a remote device may go out and keeps the others until their turn. A read
 * passes admit, is noted by started under its transaction, and leaves through ended, which hands
 * back waiting reads that must then pass admit again. A device's failures count decides whether it
 * needs room in the share; _byTransaction, _shareOut and the device's out describe the same read
 * and have to change together.
 */
#include "ZOV_driver/core/DevicePolls.h"

#include <algorithm>

namespace tesk::lon_driver {

// At least 1: with a share of 0 a new device could never send the first read that proves it
// answers.
DevicePolls::DevicePolls(int32_t share, int32_t staleMs)
    : _share(static_cast<size_t>(std::max(share, 1))), _stale(std::chrono::milliseconds(staleMs)) {}

bool DevicePolls::admit(RID device, RID dp, bool requested, Clock::time_point now) {
    Device& d = _devices[device];
    forgetStale(d, now);
    if (d.out != kNone) {
        if (d.outDp != dp) hold(d, dp, requested);
        return false;
    }
    if (!needsShare(d)) return true;
    // Only these few are looked at: the share's reads whose end never came give their room back.
    for (auto it = _shareOut.begin(); it != _shareOut.end();) {
        // Stepped on before forgetStale, which may erase this very entry from the set.
        const int32_t transaction = *it++;
        auto owner = _byTransaction.find(transaction);
        if (owner != _byTransaction.end()) forgetStale(_devices[owner->second], now);
    }
    if (_shareOut.size() < _share) return true;
    hold(d, dp, requested);
    queue(device, d);
    return false;
}

void DevicePolls::started(RID device, RID dp, int32_t transactionId, Clock::time_point now) {
    Device& d = _devices[device];
    if (d.out != kNone) forget(d);
    d.out = transactionId;
    d.outDp = dp;
    d.since = now;
    // Worked out after forget above, which counts a failure and can move the device into the
    // share.
    d.inShare = needsShare(d);
    d.granted = false;
    d.queued = false;
    if (d.inShare) _shareOut.insert(transactionId);
    _byTransaction[transactionId] = device;
    d.held.erase(std::remove_if(d.held.begin(), d.held.end(), [&](const Held& h) { return h.dp == dp; }),
                 d.held.end());
}

std::vector<DevicePolls::Held> DevicePolls::ended(int32_t transactionId, bool answered) {
    std::vector<Held> released;
    auto owner = _byTransaction.find(transactionId);
    if (owner == _byTransaction.end()) return released;
    const RID device = owner->second;
    _byTransaction.erase(owner);
    auto found = _devices.find(device);
    // A late end of a read already replaced must not close the one now out.
    if (found == _devices.end() || found->second.out != transactionId) return released;
    Device& d = found->second;
    if (d.inShare) _shareOut.erase(transactionId);
    d.out = kNone;
    d.inShare = false;
    // From -1 a failure gives 1, then 2, 3; one answer sets it back to 0 and frees the device from
    // the share.
    d.failures = answered ? 0 : d.failures < 0 ? 1 : d.failures + 1;
    if (!d.held.empty()) {
        if (needsShare(d)) {
            // Behind the others that wait for the share, so that each of them gets its turn.
            queue(device, d);
        } else {
            released.push_back(d.held.front());
            d.held.pop_front();
        }
    }
    // Reads handed back are not in _shareOut yet, so room is counted down here: a share of 4 with
    // 3 out releases one.
    for (size_t room = _shareOut.size() < _share ? _share - _shareOut.size() : 0; room > 0 && nextWaiting(released);)
        --room;
    return released;
}

bool DevicePolls::nextWaiting(std::vector<Held>& released) {
    for (std::deque<RID>& waiting : _waiting) {
        while (!waiting.empty()) {
            const RID device = waiting.front();
            waiting.pop_front();
            auto found = _devices.find(device);
            if (found == _devices.end()) continue;
            Device& d = found->second;
            // started clears the flag but leaves the entry in the deque, so outdated entries are
            // dropped here.
            if (!d.queued) continue;
            d.queued = false;
            if (d.held.empty() || d.out != kNone) continue;
            d.granted = true;
            released.push_back(d.held.front());
            d.held.pop_front();
            return true;
        }
    }
    return false;
}

void DevicePolls::sweep(const std::function<bool(RID)>& exists) {
    if (_devices.empty()) return;
    auto it = _devices.upper_bound(_sweepFrom);
    if (it == _devices.end()) it = _devices.begin();
    // A key, not an iterator, so erasing the device below does not disturb the next round.
    _sweepFrom = it->first;
    const Device& d = it->second;
    if (d.out == kNone && d.held.empty() && !d.queued && !exists(it->first)) _devices.erase(it);
}

void DevicePolls::hold(Device& d, RID dp, bool requested) {
    for (Held& h : d.held)
        if (h.dp == dp) {
            h.requested = h.requested || requested;
            return;
        }
    d.held.push_back(Held{dp, requested});
}

void DevicePolls::queue(RID device, Device& d) {
    if (d.queued) return;
    d.queued = true;
    std::deque<RID>& waiting = _waiting[waitingClass(d)];
    // Another device took the room between the hand-back and this admit, so the turn is not lost.
    if (d.granted)
        waiting.push_front(device);
    else
        waiting.push_back(device);
    d.granted = false;
}

void DevicePolls::forget(Device& d) {
    if (d.inShare) _shareOut.erase(d.out);
    _byTransaction.erase(d.out);
    d.out = kNone;
    d.inShare = false;
    d.failures = d.failures < 0 ? 1 : d.failures + 1;
}

void DevicePolls::forgetStale(Device& d, Clock::time_point now) {
    if (d.out != kNone && now - d.since > _stale) forget(d);
}

}  // namespace tesk::lon_driver
