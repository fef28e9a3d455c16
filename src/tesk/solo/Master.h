#pragma once
#include <string>

#include "tesk/base/Task.h"

namespace tesk::solo {

class MasterImpl;

// The standalone run mode's in and out task in one: at start it replays the request file into
// its own document store, hands every stored document to the driver (through its router) as a
// PUT and tells the driver it is initialised; afterwards it files every request the driver
// sends outward. It answers nothing.
class Master : public base::Task {
public:
    // The request file may be empty (no file: an empty store).
    explicit Master(const std::string& cfgFile);
    // Stops the task, then deletes its implementation.
    ~Master() override;

protected:
    // Posts the start message to the master's own queue.
    void init() override;
    // Master messages run; REST requests are filed; everything else is ignored.
    void process(base::Message& message) override;

private:
    MasterImpl* _impl;
};

}  // namespace tesk::solo
