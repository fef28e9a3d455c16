#include "tesk/driver/InOutProvider.h"

#include <gtest/gtest.h>

#include <memory>

#include "tesk/base/Task.h"

namespace tesk::driver {
namespace {

// At the end the host program deletes the provider while its tasks still run: the tasks stop
// and their threads are joined.
TEST(InOutProviderThreadTest, DeletingTheProviderStopsItsRunningTasks) {
    for (const bool standalone : {false, true}) {
        std::unique_ptr<InOutProvider> provider(InOutProvider::create(standalone, true));
        base::Task* in = provider->getInTask();
        base::Task* out = provider->getOutTask();
        ASSERT_TRUE(out->start("-out"));
        ASSERT_TRUE(in->start("-in"));
        provider.reset();
    }
}

}  // namespace
}  // namespace tesk::driver
