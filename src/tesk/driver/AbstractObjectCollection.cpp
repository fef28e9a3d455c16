/*
 * Defines the virtual destructor, so deleting through this interface reaches the plug-in's table.
 */
#include "tesk/driver/AbstractObjectCollection.h"

namespace tesk::driver {

AbstractObjectCollection::~AbstractObjectCollection() = default;

}  // namespace tesk::driver
