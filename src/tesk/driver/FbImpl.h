#pragma once

namespace tesk::driver {

class Dp;
class Fb;

// How a function block hears of its datapoints: a configuration change at once, a value
// change one driver-queue message later (AppMessage_onDpDatUpdate), never inside the
// datapoint's own update. Both only for a configured datapoint of a block whose device has a
// driver with a queue.
class FbImpl {
public:
    static void dpCfgUpdated(Fb& fb, Dp& dp);
    static void dpDatUpdated(Fb& fb, Dp& dp);
};

}  // namespace tesk::driver
