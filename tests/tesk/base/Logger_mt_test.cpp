/*
 * Lets eight threads log 200 long lines each into a captured stdout, then takes the text apart
 * line by line. Each line carries its thread number, a running number and a payload made of one
 * letter, so a mixed, lost or reordered line can be recognised.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StdoutCapture_testutil.h"
#include "tesk/base/Logger.h"

using tesk::base::Logger;
using tesk::test::StdoutCapture;

// Lines written by several threads at once each arrive whole, with their own thread's id.
TEST(LoggerThreads, ConcurrentLinesNeverInterleave) {
    constexpr int kThreads = 8, kLines = 200;
    // Set before the threads start, since the logger reads it while they run.
    Logger::_showThreads = true;
    std::vector<std::string> ids(kThreads);
    {
        StdoutCapture out;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &ids] {
                char id[32];
                // Built inside the thread, because gettid answers for the caller.
                std::snprintf(id, sizeof id, "{%p}",
                              reinterpret_cast<void*>(static_cast<uintptr_t>(::syscall(SYS_gettid))));
                // Needs no lock: the vector has its full size already, each thread writes its own
                // element, and the ids are read after the joins.
                ids[static_cast<size_t>(t)] = id;
                // Long enough to need more than one stdio buffer fill.
                std::string payload(3000, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) Logger::info("[T::f] %d %d %s|\n", t, i, payload.c_str());
            });
        }
        for (auto& th : threads) th.join();
        std::string text = out.take();
        Logger::_showThreads = false;

        std::istringstream lines(text);
        std::map<int, int> perThread;
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            ++count;
            size_t brace = line.find('{');
            ASSERT_NE(brace, std::string::npos) << line.substr(0, 80);
            int t = -1, i = -1;
            char rest[8] = {};
            size_t body = line.find("[T::f] ");
            ASSERT_NE(body, std::string::npos) << line.substr(0, 80);
            // %1s takes just the first payload letter, enough to prove that a third field exists.
            ASSERT_EQ(std::sscanf(line.c_str() + body, "[T::f] %d %d %1s", &t, &i, rest), 3);
            ASSERT_GE(t, 0);
            ASSERT_LT(t, kThreads);
            EXPECT_EQ(line.substr(brace, ids[static_cast<size_t>(t)].size()), ids[static_cast<size_t>(t)]);
            std::string payload(3000, static_cast<char>('a' + t));
            EXPECT_EQ(line.substr(line.size() - 3001), payload + "|") << "line of thread " << t << " is broken";
            // The counter starts at 0 for a new thread number, so i has to run 0, 1, 2 and so on
            // without gap or swap.
            EXPECT_EQ(i, perThread[t]++) << "lines of one thread keep their order";
        }
        EXPECT_EQ(count, kThreads * kLines);
    }
}
