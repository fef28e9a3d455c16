#pragma once

namespace tesk::driver {

// One owner's key table in a plug-in's key database (AbstractKeyDB); the framework only
// destroys it through this interface.
class AbstractObjectCollection {
public:
    virtual ~AbstractObjectCollection();
};

}  // namespace tesk::driver
