/*
 * Defines the command base's virtual destructor, through which a derived command can be deleted.
 */
#include "tesk/database/DatabaseCommandMsg.h"

namespace tesk::database {

DatabaseCommandMsg::~DatabaseCommandMsg() = default;

}  // namespace tesk::database
