#pragma once
#include <cstddef>
#include <cstdint>

namespace tesk::json {
class Value;
}

namespace tesk::driver {

class BusInterface;
class Dp;

// Decides when the bus interface is called for which datapoint read or write. The driver
// creates one (createBusCommunicationStrategy), gives it the bus interface (not owned) before
// init, and owns it. This base calls the bus interface at once, whatever the priority. Driver
// thread only.
class BusCommunicationStrategy {
public:
    BusCommunicationStrategy() = default;
    BusCommunicationStrategy(const BusCommunicationStrategy&) = default;
    BusCommunicationStrategy& operator=(const BusCommunicationStrategy&) = default;
    virtual ~BusCommunicationStrategy();

    virtual void init();
    // Drops every queued call of the datapoint; each is reported as failed.
    virtual void removeForRID(int64_t rid);
    // Drops the queued read of the datapoint, unreported.
    virtual void removeReadsForRID(int64_t rid);
    // The bus can take calls again.
    virtual void continueCalls();
    // timeLimit in ms; 0 or less: none. The value is copied where it is kept.
    virtual void writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value);
    virtual void readFromBus(Dp& dp, bool lowPrio);
    // Writes queued and not yet handed to the bus interface; the base keeps none.
    [[nodiscard]] virtual size_t getQueuedWriteCount() const;

    BusInterface* getBusInterface() const { return _busInterface; }
    void setBusInterface(BusInterface* busInterface) { _busInterface = busInterface; }

private:
    BusInterface* _busInterface = nullptr;
};

}  // namespace tesk::driver
