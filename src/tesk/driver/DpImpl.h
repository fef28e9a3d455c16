#pragma once

namespace tesk::base {
class JsonSchema;
}
namespace tesk::json {
class Value;
}
namespace tesk::schema::fragment::dp {
class DriverDpCfgBase;
}

namespace tesk::driver {

class Dp;

// The datapoint's static helpers: the linear scaling between bus units and the value the
// platform sees (f(x) = factor * x + offset, where a factor of 0 or 1 counts as none), the PUT
// of a whole value fragment, and the reaction to changed volatile poll rates.
class DpImpl {
public:
    // A received value x becomes the JSON number factor * x + offset; values that are no
    // numbers, and configurations without scaling, stay as they are.
    static void applyFunction(json::Value& value, const schema::fragment::dp::DriverDpCfgBase& cfg);
    // The inverse, (x - offset) / factor: the value as the bus holds it.
    static void applyInverseFunction(json::Value& value, const schema::fragment::dp::DriverDpCfgBase& cfg);
    // dat (a value fragment) becomes dp's value fragment, stamped now, without leaving the
    // device counted as changed.
    static void assignDat(Dp& dp, const base::JsonSchema& dat);
    // The device's poll-rate commands changed dp's volatile rates: polling is checked anew.
    static void volatilePollRateChanged(Dp& dp);
};

}  // namespace tesk::driver
