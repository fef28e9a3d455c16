/*
 * Keeps the destructor of the JSON true target out of line.
 */
#include "tesk/schema/fragment/forward/target/Simple.h"

namespace tesk::schema::fragment::forward::target {

Simple::~Simple() = default;

}  // namespace tesk::schema::fragment::forward::target
