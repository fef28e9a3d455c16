/*
 * Defines the virtual destructor that command and report messages both inherit.
 */
#include "tesk/database/DatabaseMsg.h"

namespace tesk::database {

DatabaseMsg::~DatabaseMsg() = default;

}  // namespace tesk::database
