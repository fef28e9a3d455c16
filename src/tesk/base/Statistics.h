#pragma once

namespace tesk::base {

// Prints the statistics of every live message queue to standard output; one per process.
class Statistics {
public:
    static Statistics& getInstance();

    // The statistics text of all live queues between two marker lines; nothing is reset.
    void print();

private:
    Statistics() = default;
};

}  // namespace tesk::base
