/*
 * Connects a network document to the driver's key maintenance and forwards its REST requests to
 * the shared DocumentFragments helpers. Creation and update both run through keysUpdated, and
 * deletion has the keys removed; without a driver the key steps are skipped.
 */
#include "tesk/driver/Network.h"

#include "tesk/driver/CommandReplay.h"
#include "tesk/driver/DocumentFragments.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/NetworkImpl.h"

namespace tesk::driver {

using base::Logger;

Network::Network() : _impl(new NetworkImpl(*this)) {}

Network::~Network() = default;

void Network::processRestGet(RestRequest& request) { DocumentFragments::processRestGet(*this, request); }

void Network::processRestPutFragment(RestRequest& request) {
    DocumentFragments::processRestPutFragment(*this, request, DT_Network, "[Network::processRestPutFragment]");
}

void Network::processRestDeleteFragment(RestRequest& request) {
    DocumentFragments::processRestDeleteFragment(*this, request, "[Network::processRestDeleteFragment]",
                                                 "[Network::processRestPutFragment]");
}

void Network::keysUpdated() {
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysUpdate(*this);
}

void Network::afterCreate() {
    // The keys are brought up to date before the base class's hook runs; afterUpdate keeps the
    // same order.
    keysUpdated();
    Document::afterCreate();
}

void Network::afterUpdate() {
    keysUpdated();
    Document::afterUpdate();
}

void Network::beforeDelete() {
    // Must run while the object is still alive and has its driver, since the key database holds
    // only a raw pointer to it.
    if (Driver* driver = getDriver()) (void)driver->getImpl()->handleKeysDelete(*this);
    Document::beforeDelete();
}

void Network::handleDriverInited() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Network::handleDriverInited]\n");
    CommandReplay::replay(*this, "[Network::handleDriverInited]");
}

}  // namespace tesk::driver
