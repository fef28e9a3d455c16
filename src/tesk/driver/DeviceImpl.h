#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "tesk/schema/TJsonMap.h"

namespace tesk::base {
class Uri;
}
namespace tesk::schema::fragment {
class DeviceDp;
class DeviceFb;
}  // namespace tesk::schema::fragment
namespace tesk::schema::fragment::forward {
class Target;
}

namespace tesk::driver {

class Command;
class Device;
class Fb;

// What a device keeps beside its document: the comparison of its function blocks and
// datapoints with the origin copy (only the smallest differing pieces are sent), the check
// that its blocks and datapoints are bound to their fragments, the poll rates that commands
// asked for at run time (volatile: never part of the document), the origin updates by id,
// the channel resolution and the framework's own function blocks. Driver thread only. Does
// not own the device.
class DeviceImpl {
public:
    // Datapoint RID -> (rate in ms -> number of requests for it).
    using VolatilePollRates = std::map<int64_t, std::map<int32_t, int32_t>>;

    explicit DeviceImpl(Device* device) : _device(device) {}
    DeviceImpl(const DeviceImpl&) = delete;
    DeviceImpl& operator=(const DeviceImpl&) = delete;

    Device& getDevice() const { return *_device; }

    // ---- change propagation --------------------------------------------------------------

    // The function blocks' part of the device's propagation (after the document's own).
    void propagateChanges();
    // Merges two maps of one fragment type by sorted keys: a PUT per new entry, a DELETE per
    // gone one, compare for entries on both sides; origin ends equal to current.
    template <class T>
    void propagateChanges_generic(const base::Uri& uri, base::TJsonMap<T>& origin, const base::TJsonMap<T>& current,
                                  void (DeviceImpl::*compare)(const base::Uri&, T*&, const T*));
    void propagateChanges_fb(const base::Uri& uri, schema::fragment::DeviceFb*& origin,
                             const schema::fragment::DeviceFb* current);
    void propagateChanges_fb_meta(const base::Uri& uri, schema::fragment::DeviceFb& origin,
                                  const schema::fragment::DeviceFb& current);
    void propagateChanges_fb_dps(const base::Uri& uri, schema::fragment::DeviceFb& origin,
                                 const schema::fragment::DeviceFb& current);
    void propagateChanges_dp(const base::Uri& uri, schema::fragment::DeviceDp*& origin,
                             const schema::fragment::DeviceDp* current);

    // True when every block and datapoint is bound to the very fragment of its id; the first
    // broken binding of each object is logged at debug.
    [[nodiscard]] bool checkConstraints() const;

    // ---- service commands ------------------------------------------------------------------

    // "addPollRate" and "removePollRate" of this device; false for any other command. The
    // command ends done or with an error text, and is answered either way.
    bool handlePollRateCmd(Command& command);
    // "requestTemplate" of this device; false for any other command.
    bool handleRequestTemplateCmd(Command& command);

    // ---- volatile poll rates ---------------------------------------------------------------

    // One more request for rate on the datapoint.
    void addVolatilePollRate(int64_t rid, int32_t rateMs);
    // One request fewer; the rate goes with its last request, the entry with its last rate.
    void removeVolatilePollRate(int64_t rid, int32_t rateMs);
    // The smallest rate of the datapoint; -1 when it has none.
    int32_t getVolatilePollRate(int64_t rid) const;
    const VolatilePollRates& getVolatilePollRates() const { return _volatilePollRates; }

    // A forward target propagated by the driver gets the driver's connection type.
    void completeConnectionType(schema::fragment::forward::Target& target) const;

    // ---- origin, channel and framework blocks ----------------------------------------------

    // The origin's entry of the block becomes a copy of fragment (removed when null). Acts
    // only while the device has both configuration and origin.
    void applyFbChangesToOrigin(const std::string& fbId, const schema::fragment::DeviceFb* fragment);
    // The origin's fragment of the datapoint becomes a copy of fragment (removed when null).
    // Acts only while the device has both configuration and origin; an origin without the
    // block is replaced by a copy of the configuration.
    void applyDpChangesToOrigin(const std::string& fbId, const std::string& dpId,
                                const schema::fragment::DeviceDp* fragment);
    // Binds the channel the channel link names (none when it names none of this driver).
    void updateChannel();
    // A link that names no channel of this driver is bound only by a later document of the
    // device, not when the channel comes: one warning per such link says so.
    void warnOfMissingChannel();
    // The framework's own block for the fragment's type ("/~/type/fb/tesk/common/" +
    // "diffQuotient"), owned by the caller; null for every other type and for a null fragment.
    [[nodiscard]] Fb* createCommonApp(const std::string& id, const schema::fragment::DeviceFb* fragment) const;

private:
    Device* _device;
    VolatilePollRates _volatilePollRates;
    // The channel link last warned about as naming no channel; empty once one is bound.
    std::string _unresolvedChannelLink;
};

// DeviceImpl::checkConstraints of the device.
[[nodiscard]] bool checkConstraints(const Device& device);

}  // namespace tesk::driver
