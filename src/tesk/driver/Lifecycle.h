#pragma once

namespace tesk::driver {

// The hooks through which the driver takes every document, function block and datapoint
// through creation, updates, deletion and the commit after each handled message. All run on
// the driver thread. Only keysUpdated and commit must be implemented; the rest do nothing.
class Lifecycle {
public:
    virtual ~Lifecycle();

    // The object's keys in the plug-in's key database may have changed.
    virtual void keysUpdated() = 0;
    virtual void onCreate();
    virtual void onUpdate();
    virtual void onDelete();
    // Another object has taken over keys this object held.
    virtual void onKeysInvalidated();
    virtual void afterCreate();
    virtual void beforeUpdate();
    virtual void afterUpdate();
    virtual void beforeDelete();
    // Sends what changed since the last commit outward.
    virtual void commit() = 0;
};

}  // namespace tesk::driver
