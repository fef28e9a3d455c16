/*
 * Holds the out-of-line destructor of the end-of-output message.
 */
#include "tesk/connector/SocketOutputEnd.h"

namespace tesk::connector {

SocketOutputEnd::~SocketOutputEnd() = default;

}  // namespace tesk::connector
