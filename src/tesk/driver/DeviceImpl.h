#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace tesk::schema::fragment {
class DeviceDp;
class DeviceFb;
}

namespace tesk::driver {

class Device;
class Fb;

// What a device keeps beside its document: the poll rates that commands asked for at run
// time (volatile: never part of the document) and the origin updates by id. Driver thread
// only. Does not own the device.
class DeviceImpl {
public:
    // Datapoint RID -> (rate in ms -> number of requests for it).
    using VolatilePollRates = std::map<int64_t, std::map<int32_t, int32_t>>;

    explicit DeviceImpl(Device* device) : _device(device) {}
    DeviceImpl(const DeviceImpl&) = delete;
    DeviceImpl& operator=(const DeviceImpl&) = delete;

    Device& getDevice() const { return *_device; }

    // One more request for rate on the datapoint.
    void addVolatilePollRate(int64_t rid, int32_t rateMs);
    // One request fewer; the rate goes with its last request, the entry with its last rate.
    void removeVolatilePollRate(int64_t rid, int32_t rateMs);
    // The smallest rate of the datapoint; -1 when it has none.
    int32_t getVolatilePollRate(int64_t rid) const;
    const VolatilePollRates& getVolatilePollRates() const { return _volatilePollRates; }

    // The origin's fragment of the datapoint becomes a copy of fragment (removed when null).
    // Acts only while the device has both configuration and origin; an origin without the
    // block is replaced by a copy of the configuration.
    void applyDpChangesToOrigin(const std::string& fbId, const std::string& dpId,
                                const schema::fragment::DeviceDp* fragment);

    // The framework's own block for the fragment's type ("/~/type/fb/tesk/common/" +
    // "diffQuotient"), owned by the caller; null for every other type and for a null fragment.
    [[nodiscard]] Fb* createCommonApp(const std::string& id, const schema::fragment::DeviceFb* fragment) const;

private:
    Device* _device;
    VolatilePollRates _volatilePollRates;
};

}  // namespace tesk::driver
