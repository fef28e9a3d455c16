#pragma once
#include <cstdint>
#include <string>

#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TMeta.h"
#include "tesk/schema/TObject.h"
#include "tesk/schema/fragment/PortControl.h"

namespace tesk::schema {

// The document of one communication channel. Its content sits in its meta block: handle,
// port control, timing and retry parameters, hardware type and channel mode with its member
// and slot limits. No members beside "meta".
class Channel : public TObject<Channel> {
public:
    class Meta : public TMeta<Meta> {
    public:
        enum E_Mode : int32_t {
            MODE_RepeatingDisabled = 1,
            MODE_OptimizedProxyChain = 2,
            MODE_StaticProxyChain = 3
        };

        // Handle -1, mode repeatingDisabled, everything else absent.
        Meta() = default;
        Meta(const Meta&) = default;
        Meta& operator=(const Meta& other) {
            assign(other);
            return *this;
        }

        bool hasHandle() const { return true; }
        int32_t getHandle() const { return _handle; }
        void setHandle(int32_t handle) { _handle = handle; }
        void clearHandle() { _handle = -1; }

        // The fragment or null; this block keeps it.
        bool hasPortControl() const { return _portControl.has(); }
        fragment::PortControl* getPortControl() { return _portControl.get(); }
        const fragment::PortControl* getPortControl() const { return _portControl.get(); }
        // Stores a copy in the fragment's own class.
        void setPortControl(const fragment::PortControl& portControl);
        // Deletes the present fragment and takes ownership of portControl (may be null).
        void setPortControl(fragment::PortControl* portControl) { _portControl.reset(portControl); }
        void clearPortControl() { _portControl.clear(); }

        bool hasRetryCount() const { return _retryCount.has(); }
        uint32_t getRetryCount() const { return _retryCount.get(); }
        void setRetryCount(uint32_t value) { _retryCount.set(value); }
        void clearRetryCount() { _retryCount.clear(); }

        bool hasMinOfflineTime() const { return _minOfflineTime.has(); }
        int32_t getMinOfflineTime() const { return _minOfflineTime.get(); }
        void setMinOfflineTime(int32_t value) { _minOfflineTime.set(value); }
        void clearMinOfflineTime() { _minOfflineTime.clear(); }

        bool hasOfflineDelay() const { return _offlineDelay.has(); }
        double getOfflineDelay() const { return _offlineDelay.get(); }
        void setOfflineDelay(double value) { _offlineDelay.set(value); }
        void clearOfflineDelay() { _offlineDelay.clear(); }

        bool hasAggregationTime() const { return _aggregationTime.has(); }
        uint32_t getAggregationTime() const { return _aggregationTime.get(); }
        void setAggregationTime(uint32_t value) { _aggregationTime.set(value); }
        void clearAggregationTime() { _aggregationTime.clear(); }

        bool hasTimeout() const { return _timeout.has(); }
        uint32_t getTimeout() const { return _timeout.get(); }
        void setTimeout(uint32_t value) { _timeout.set(value); }
        void clearTimeout() { _timeout.clear(); }

        bool hasMaxAge() const { return _maxAge.has(); }
        int32_t getMaxAge() const { return _maxAge.get(); }
        void setMaxAge(int32_t value) { _maxAge.set(value); }
        void clearMaxAge() { _maxAge.clear(); }

        // The name of a hardware type, kept as text; get gives the text or null.
        bool hasHardwareType() const { return _hardwareType.has(); }
        const std::string* getHardwareType() const { return _hardwareType.get(); }
        void setHardwareType(const std::string& type) { _hardwareType.set(type); }
        void clearHardwareType() { _hardwareType.clear(); }

        bool hasMaxMembers() const { return _maxMembers.has(); }
        int32_t getMaxMembers() const { return _maxMembers.get(); }
        void setMaxMembers(int32_t value) { _maxMembers.set(value); }
        void clearMaxMembers() { _maxMembers.clear(); }

        bool hasPrioritySlots() const { return _prioritySlots.has(); }
        int32_t getPrioritySlots() const { return _prioritySlots.get(); }
        void setPrioritySlots(int32_t value) { _prioritySlots.set(value); }
        void clearPrioritySlots() { _prioritySlots.clear(); }

        bool hasRoundTrip() const { return _roundTrip.has(); }
        int32_t getRoundTrip() const { return _roundTrip.get(); }
        void setRoundTrip(int32_t value) { _roundTrip.set(value); }
        void clearRoundTrip() { _roundTrip.clear(); }

        bool hasNumberOfSlots() const { return _numberOfSlots.has(); }
        int32_t getNumberOfSlots() const { return _numberOfSlots.get(); }
        void setNumberOfSlots(int32_t value) { _numberOfSlots.set(value); }
        void clearNumberOfSlots() { _numberOfSlots.clear(); }

        bool hasSlotWidth() const { return _slotWidth.has(); }
        int32_t getSlotWidth() const { return _slotWidth.get(); }
        void setSlotWidth(int32_t value) { _slotWidth.set(value); }
        void clearSlotWidth() { _slotWidth.clear(); }

        bool hasMode() const { return true; }
        E_Mode getMode() const { return _mode; }
        void setMode(E_Mode mode) { _mode = mode; }
        void clearMode() { _mode = MODE_RepeatingDisabled; }

        bool hasRandomTime() const { return _randomTime.has(); }
        int32_t getRandomTime() const { return _randomTime.get(); }
        void setRandomTime(int32_t value) { _randomTime.set(value); }
        void clearRandomTime() { _randomTime.clear(); }

        // "repeatingDisabled", "optimizedProxyChain", "staticProxyChain"; any other text
        // gives MODE_RepeatingDisabled.
        static E_Mode toMode(const std::string& text);
        // The text of the table; tesk::base::emptyString for other values.
        static const std::string& toString(E_Mode mode);

    private:
        friend Schema;
        void assignMembers(const Meta& other);
        bool equalsMembers(const Meta& other) const;
        void writeMembers(json::Value& target) const;
        // Fails only on the common members and on a port control that rejects its object;
        // other members of a wrong kind are reset.
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        int32_t _handle = -1;
        Owned<fragment::PortControl> _portControl;
        Optional<uint32_t> _retryCount;
        Optional<int32_t> _minOfflineTime;
        Optional<double> _offlineDelay;
        Optional<uint32_t> _aggregationTime;
        Optional<uint32_t> _timeout;
        Optional<int32_t> _maxAge;
        Owned<std::string> _hardwareType;
        Optional<int32_t> _maxMembers;
        Optional<int32_t> _prioritySlots;
        Optional<int32_t> _roundTrip;
        Optional<int32_t> _numberOfSlots;
        Optional<int32_t> _slotWidth;
        E_Mode _mode = MODE_RepeatingDisabled;
        Optional<int32_t> _randomTime;
    };

    // A default Channel::Meta.
    Channel() = default;
    Channel(const Channel&) = default;
    Channel& operator=(const Channel& other) {
        assign(other);
        return *this;
    }
};

}  // namespace tesk::schema
