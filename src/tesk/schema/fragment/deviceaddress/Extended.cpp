/*
 * Holds only the out-of-line destructor; the array handling is inline in the class.
 */
#include "tesk/schema/fragment/deviceaddress/Extended.h"

namespace tesk::schema::fragment::deviceaddress {

Extended::~Extended() = default;

}  // namespace tesk::schema::fragment::deviceaddress
