/*
 * Passes itself to the database's onPublished, where the id can be read from it.
 */
#include "tesk/database/PublishedMsg.h"

#include "tesk/database/Database.h"

namespace tesk::database {

PublishedMsg::~PublishedMsg() = default;

void PublishedMsg::execute(Database& database) { database.onPublished(*this); }

}  // namespace tesk::database
