/*
 * Builds the report as one string from the queue registry's text and writes it with a single
 * fwrite.
 */
#include "tesk/base/Statistics.h"

#include <cstdio>
#include <string>

#include "tesk/base/QueueRegistry.h"

namespace tesk::base {

Statistics& Statistics::getInstance() {
    static Statistics instance;
    return instance;
}

void Statistics::print() {
    std::string text = "- MsgQueueStatistics -\n";
    std::string queues = QueueRegistry::getInstance().toString(false);
    text += queues;
    // Keeps the closing marker on its own line; empty text adds no blank line.
    if (!queues.empty() && queues.back() != '\n') text += '\n';
    text += "----------------------\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace tesk::base
