#pragma once
#include <cstdint>

#include "tesk/driver/Dp.h"

namespace tesk::base {
class Buffer;
}
namespace tesk::json {
class Value;
}

namespace tesk::lon_driver {

class DpCfgMessage;

// The LON driver's datapoint: a framework datapoint behind a network variable (or a
// configuration property) of a LON device. This holds what the driver core's message and bus
// paths use; the datapoint's own LON behaviour (types from CPs, CP files, host NVs) is added
// to the hooks below.
class DriverDp : public driver::Dp {
public:
    // Unbound selectors count down from here by NV index.
    static constexpr int32_t unboundSelectorBase = 16383;

    DriverDp() = default;
    ~DriverDp() override;

    // The selector is not known yet: a write asks the device first.
    bool selectorUnknown = false;

    // The configuration's address selector: the integer address, the object's "selector", or
    // the unbound selector of the NV index (16383 - index).
    [[nodiscard]] int32_t getSelector() const;
    // Into the address's "selector" when the address is an object, else as the address.
    void setSelector(int32_t selector);
    // 1 in, 2 out, 3 in and out.
    [[nodiscard]] int32_t getDirection() const;

    // A configuration property flagged so.
    [[nodiscard]] bool isRequireReset() const;
    [[nodiscard]] bool isConstant() const;
    // A configuration property whose address is an object (a region of a CP file).
    [[nodiscard]] bool isFileProperty() const;

    // Raw bytes -> a new JSON value of the datapoint's type (the caller owns it); null when
    // the bytes do not convert.
    [[nodiscard]] json::Value* convertFromRaw(const base::Buffer& raw) const;
    // JSON -> raw bytes of the datapoint's type; false when the value does not convert.
    [[nodiscard]] bool convertToRaw(const json::Value& value, base::Buffer& raw) const;

    // Hooks of the LON datapoint's own behaviour.
    virtual void changeTypeFromNvTypeCp(bool force);
    virtual void updateFromHostNv(const DpCfgMessage& message);
    // Start the read or write of the property's CP file region; false when not started.
    virtual bool readCpFile();
    virtual bool writeCpFile();
};

}  // namespace tesk::lon_driver
