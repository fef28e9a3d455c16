/*
 * Holds only the out-of-line destructor; the map handling is inline in the class.
 */
#include "tesk/schema/fragment/deviceaddress/Object.h"

namespace tesk::schema::fragment::deviceaddress {

Object::~Object() = default;

}  // namespace tesk::schema::fragment::deviceaddress
