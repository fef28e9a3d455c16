#pragma once
#include <string>

#include "tesk/base/Unique.h"

namespace tesk::base {
class JsonSchema;
}

namespace tesk::driver {

// Told when a related object that a subscriber follows arrives, changes or goes away.
class RelatedObjectListener {
public:
    virtual ~RelatedObjectListener();
    virtual void onUpdate(base::Unique::RID rid, const std::string& linkPath, const std::string& linkType,
                          const base::JsonSchema& object) = 0;
    virtual void onDelete(base::Unique::RID rid, const std::string& linkPath, const std::string& linkType) = 0;
};

}  // namespace tesk::driver
