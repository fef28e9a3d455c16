// The namespace stack records only the frames that map something and keeps the default
// namespace's id aside; a plain model of nested maps checks both against long random runs.
#include "tesk/xml/NamespaceStack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

using tesk::xml::NamespaceStack;

namespace {

// Reference with one map per open scope, empty ones included. It starts with one frame, which the
// test never pops.
struct Model {
    std::vector<std::map<std::string, int32_t>> frames{1};

    int32_t resolve(const std::string& prefix) const {
        // Innermost frame first, so an inner declaration hides an outer one. Testing i before the
        // decrement lets the unsigned index stop at 0.
        for (size_t i = frames.size(); i-- > 0;) {
            const auto found = frames[i].find(prefix);
            if (found != frames[i].end()) return found->second;
        }
        return -1;
    }
};

}  // namespace

TEST(NamespaceStack, ResolvesAsNestedScopesThroughRandomPushesPopsAndDeclarations) {
    const std::vector<std::string> prefixes = {"", "a", "b", "xsi"};
    const std::vector<std::string> uris = {"urn:1", "urn:2", "urn:3", ""};
    // A fixed seed repeats the same sequence, so a reported run and step can be reproduced.
    std::mt19937 random(34);
    for (int run = 0; run < 50; ++run) {
        NamespaceStack stack;
        Model model;
        std::map<std::string, int32_t> ids;
        for (int step = 0; step < 400; ++step) {
            // 0 to 2 push, 3 and 4 pop, 5 and 6 declare, and 7 only repeats the checks. With one
            // frame left, 3 and 4 declare as well.
            const unsigned op = random() % 8;
            if (op < 3) {
                stack.push();
                model.frames.emplace_back();
            } else if (op < 5 && model.frames.size() > 1) {
                stack.pop();
                model.frames.pop_back();
            } else if (op < 7) {
                const std::string& prefix = prefixes[random() % prefixes.size()];
                const std::string& uri = uris[random() % uris.size()];
                const int32_t id = stack.add(prefix, uri);
                // Ids count up from 1 by first use of a URI and outlast the pop of their frame; a
                // known URI keeps its id.
                const auto known = ids.emplace(uri, static_cast<int32_t>(ids.size()) + 1).first->second;
                ASSERT_EQ(id, known) << "run " << run << " step " << step;
                model.frames.back()[prefix] = id;
            }
            ASSERT_EQ(stack.getDepth(), model.frames.size()) << "run " << run << " step " << step;
            for (const std::string& prefix : prefixes)
                ASSERT_EQ(stack.resolve(prefix), model.resolve(prefix))
                    << "run " << run << " step " << step << " prefix '" << prefix << "'";
        }
    }
}
