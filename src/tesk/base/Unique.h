#pragma once
#include <cstdint>

namespace tesk::base {

// Gives every driver document, datapoint and function block a 64-bit object id (the RID)
// under which any part of the process finds it again. RIDs start at 1 and are never
// reused. The RID table does not own the objects it lists.
// The table has no lock: objects are created, destroyed and looked up on the driver
// thread only. Once setOwnerThread has been called, debug builds assert that.
class Unique {
public:
    typedef int64_t RID;
    static constexpr RID InvalidRID = 0;

    // Takes the next RID and records this object under it.
    Unique();
    // Removes the RID from the table.
    virtual ~Unique();
    // A copy would need a RID of its own; nothing copies these objects.
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;

    RID getRID() const { return _rid; }

    // The live object recorded under rid; null when there is none (InvalidRID included).
    static Unique* find(RID rid);

    // Binds the RID table to the calling thread (the driver thread calls it when its loop
    // starts); before that any thread may use it, as the driver's construction does.
    static void setOwnerThread();
    // Unbinds it again (the driver thread calls it when its loop has ended): whoever joined
    // that thread may then tear the objects down.
    static void releaseOwnerThread();
    // True when no owner thread is bound or the caller is that thread.
    static bool onOwnerThread();

private:
    const RID _rid;
};

}  // namespace tesk::base
