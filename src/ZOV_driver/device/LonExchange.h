#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "tesk/base/Unique.h"

namespace tesk::lon_driver {

class HostNI;

// One LON exchange of a document (a device, or a channel for its scan) that waits for answers.
// What it sends is copied out of the documents on the driver thread; run sends it and waits for
// the answers on a service task; apply brings the outcome back into the documents on the driver
// thread. The exchange itself holds copies only, never a pointer to a document: the owner is
// named by its object id and looked up when the outcome comes back.
class LonExchange {
public:
    // Which exchange a free service task takes first: one a platform request or a scan step
    // waits for, then one of a management command, then the devices' own checks.
    enum Priority : int32_t { P_Answer = 0, P_Command = 1, P_Background = 2 };
    static constexpr int32_t priorityCount = 3;

    LonExchange() = default;
    LonExchange(const LonExchange&) = delete;
    LonExchange& operator=(const LonExchange&) = delete;
    virtual ~LonExchange();

    // The requests, on a service task (or on the driver thread where there is none), with the
    // host network interface (null: none is registered) under the caller's take of the stack
    // lock, which each request's wait lets go. Touches nothing but the exchange.
    virtual void run(HostNI* ni) = 0;
    // Driver thread, while the owner exists: the outcome applied. The result is the next
    // exchange of the same step (the owner's turn goes on with it), or null when the step is over.
    virtual std::unique_ptr<LonExchange> apply(base::Unique& owner) = 0;
    // Driver thread, when the owner went while the exchange was out: nothing is applied.
    virtual void dropped() {}

    base::Unique::RID owner = base::Unique::InvalidRID;
    Priority priority = P_Background;
};

// What the owner's step does at its turn (driver thread): the exchange to run, or null when it
// needed nothing of the network and is over already.
using LonStepStart = std::function<std::unique_ptr<LonExchange>(base::Unique& owner)>;
// What a step that never started tells when its owner went meanwhile (driver thread).
using LonStepDropped = std::function<void()>;

// An exchange made of its state and two functions: run fills the state on the service task,
// apply takes it into the owner (of type Owner; an owner of another type ends the step).
template <class Owner, class State>
class LonCall : public LonExchange {
public:
    using Run = std::function<void(HostNI*, State&)>;
    using Apply = std::function<std::unique_ptr<LonExchange>(Owner&, State&)>;

    LonCall(State state, Run run, Apply apply)
        : _state(std::move(state)), _run(std::move(run)), _apply(std::move(apply)) {}

    void run(HostNI* ni) override { _run(ni, _state); }
    std::unique_ptr<LonExchange> apply(base::Unique& owner) override {
        auto* typed = dynamic_cast<Owner*>(&owner);
        return typed != nullptr ? _apply(*typed, _state) : nullptr;
    }

private:
    State _state;
    Run _run;
    Apply _apply;
};

template <class Owner, class State>
std::unique_ptr<LonExchange> makeLonCall(State state, typename LonCall<Owner, State>::Run run,
                                        typename LonCall<Owner, State>::Apply apply) {
    return std::make_unique<LonCall<Owner, State>>(std::move(state), std::move(run), std::move(apply));
}

}  // namespace tesk::lon_driver
