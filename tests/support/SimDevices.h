#pragma once
#include <gtest/gtest.h>

#include "platform/LonStack/LtSimNetwork.h"

namespace tesk::testing {

// The current record of a device of the simulated LON network.
inline LtSimDevice simDevice(const LtUniqueId& id) {
    LtSimDevice d;
    EXPECT_TRUE(LtSimNetwork::getDevice(id, d));
    return d;
}

// Changes a device of the simulated LON network with f(LtSimDevice&).
template <class F>
void changeSimDevice(const LtUniqueId& id, F f) {
    LtSimDevice d;
    ASSERT_TRUE(LtSimNetwork::getDevice(id, d));
    f(d);
    ASSERT_TRUE(LtSimNetwork::setDevice(d));
}

}  // namespace tesk::testing
