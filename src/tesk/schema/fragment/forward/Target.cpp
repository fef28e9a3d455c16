/*
 * Defines Target's destructor out of line, in a single place.
 */
#include "tesk/schema/fragment/forward/Target.h"

namespace tesk::schema::fragment::forward {

Target::~Target() = default;

}  // namespace tesk::schema::fragment::forward
