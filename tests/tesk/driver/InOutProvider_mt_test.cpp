#include "tesk/driver/InOutProvider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tesk/base/Task.h"

namespace tesk::driver {
namespace {

// At the end the host program deletes the provider while its tasks still run: the tasks stop
// and their threads are joined, in every run mode (the socket tasks here without socket and
// router, the master without request file and router).
TEST(InOutProviderThreadTest, DeletingTheProviderStopsItsRunningTasks) {
    const struct {
        bool standalone;
        bool mqtt;
    } modes[] = {{false, true}, {true, true}, {false, false}, {true, false}};
    for (const auto& mode : modes) {
        std::unique_ptr<InOutProvider> provider(InOutProvider::create(mode.standalone, mode.mqtt));
        base::Task* in = provider->getInTask();
        base::Task* out = provider->getOutTask();
        if (out != in) {
            ASSERT_TRUE(out->start("-out"));
        }
        ASSERT_TRUE(in->start(out != in ? "-in" : "-inout"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        provider.reset();
    }
}

}  // namespace
}  // namespace tesk::driver
