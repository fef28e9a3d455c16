#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"

using namespace tesk::json;

// Trees travel between tasks, so every thread writes and reads its own trees at the same time
// as the others: the writer's per-thread buffer and the shared constants that const accessors
// return must not be shared state in disguise.
TEST(ValueThreads, IndependentTreesOnManyThreads) {
    tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
    const int threads = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, &failures] {
            for (int i = 0; i < 300; ++i) {
                Value v;
                v["thread"] = t;
                v["text"] = std::string(static_cast<size_t>(100 + t * 1000 + i), static_cast<char>('a' + t));
                v["latin1"] = "caf\xE9";  // repaired, and the first one is logged once
                for (int k = 0; k < 20; ++k) v["list"].append(Value(k * 0.5 + t));
                const uint16_t indent = i % 2 ? 3 : 0;
                const std::string text = v.stringify(indent);
                Value back;
                if (!Converter().convertToJson(text, back) || back.stringify(indent) != text ||
                    back["thread"].asInt32() != t || back["list"].getSize() != 20)
                    ++failures;
                const Value& c = back["text"];
                if (!c.getArray().empty() || !c.getPropertyMap().empty() || c.asBuffer().getSize() != 0) ++failures;
            }
        });
    }
    for (std::thread& th : pool) th.join();
    EXPECT_EQ(failures.load(), 0);
}
