/*
 * Sends a network-management request along a route of up to two hops. The public methods differ in
 * the HostNI call they wrap; onRoute picks the hops and stops at the first success, and the
 * wrapped call chooses between Neuron ID and subnet/node addressing for that hop.
 */
#include "ZOV_driver/device/ManagementRoute.h"

#include "ZOV_driver/hostni/HostNI.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtStatus.h"

namespace tesk::lon_driver {

namespace {

// request must return true on success, as that alone prevents the second attempt. With no hop
// present nothing is sent and the result is false.
template <class Request>
bool onRoute(const ManagementRoute& route, bool repeat, Request&& request) {
    if (route.first.present && request(route.first)) return true;
    return repeat && route.repeat.present && request(route.repeat);
}

}  // namespace

bool ManagementRoute::queryStatus(HostNI& ni, LtStatus& status) const {
    return onRoute(*this, true, [&](const Hop& hop) {
        return hop.byNeuronId ? ni.QueryStatus(hop.id, timerMs, retries, status, hop.farSide)
                              : ni.QueryStatus(hop.subnet, hop.node, timerMs, retries, status, hop.farSide);
    });
}

bool ManagementRoute::clearStatus(HostNI& ni) const {
    return onRoute(*this, true, [&](const Hop& hop) {
        return hop.byNeuronId ? ni.clearStatus(hop.id, timerMs, retries, hop.farSide)
                              : ni.clearStatus(hop.subnet, hop.node, timerMs, retries, hop.farSide);
    });
}

bool ManagementRoute::queryDomain(HostNI& ni, int32_t index, LtDomainConfiguration& entry) const {
    return onRoute(*this, true, [&](const Hop& hop) {
        return hop.byNeuronId ? ni.QueryDomain(hop.id, timerMs, retries, index, entry, hop.farSide)
                              : ni.QueryDomain(hop.subnet, hop.node, timerMs, retries, index, entry, hop.farSide);
    });
}

bool ManagementRoute::wink(HostNI& ni) const {
    // Without the repeat, a route that has just its second hop sends nothing and returns false,
    // although hasTarget is true.
    return onRoute(*this, false, [&](const Hop& hop) {
        return hop.byNeuronId ? ni.wink(hop.id, timerMs, retries, hop.farSide)
                              : ni.wink(hop.subnet, hop.node, timerMs, retries, hop.farSide);
    });
}

}  // namespace tesk::lon_driver
