#pragma once
#include <string>
#include <tuple>

#include "tesk/base/Unique.h"

namespace tesk::driver {

// One subscription of a document to a related object: the document's RID and the link path
// (with a link type for derived subscriptions) under which it follows the object. Ordered by
// RID, then link path, then link type.
struct RelatedObjectKey {
    base::Unique::RID RID = 0;
    std::string linkPath;
    std::string linkType;

    bool operator<(const RelatedObjectKey& o) const {
        return std::tie(RID, linkPath, linkType) < std::tie(o.RID, o.linkPath, o.linkType);
    }
    bool operator==(const RelatedObjectKey& o) const {
        return RID == o.RID && linkPath == o.linkPath && linkType == o.linkType;
    }
};

}  // namespace tesk::driver
