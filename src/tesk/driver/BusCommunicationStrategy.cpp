/*
 * Passes each read and write straight on to the bus interface and keeps nothing, which leaves the
 * remove and continue hooks with no work. Without a bus interface a call does nothing; a refusal
 * is not remembered or retried.
 */
#include "tesk/driver/BusCommunicationStrategy.h"

#include "tesk/driver/BusInterface.h"

namespace tesk::driver {

BusCommunicationStrategy::~BusCommunicationStrategy() = default;

void BusCommunicationStrategy::init() {}
void BusCommunicationStrategy::removeForRID(int64_t) {}
void BusCommunicationStrategy::removeReadsForRID(int64_t) {}
void BusCommunicationStrategy::continueCalls() {}

void BusCommunicationStrategy::writeToBus(Dp& dp, bool, int32_t, const json::Value& value) {
    if (_busInterface != nullptr) (void)_busInterface->writeDp(dp, value);
}

void BusCommunicationStrategy::readFromBus(Dp& dp, bool) {
    if (_busInterface != nullptr) (void)_busInterface->readDp(dp);
}

size_t BusCommunicationStrategy::getQueuedWriteCount() const { return 0; }

}  // namespace tesk::driver
