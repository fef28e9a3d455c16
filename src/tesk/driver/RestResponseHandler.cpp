#include "tesk/driver/RestResponseHandler.h"

#include "tesk/driver/PendingRestRequestHandler.h"

namespace tesk::driver {

RestResponseHandler::~RestResponseHandler() {
    // forgetHandler erases from _tables: iterate over a copy.
    const std::set<PendingRestRequestHandler*> tables = _tables;
    for (PendingRestRequestHandler* table : tables) table->forgetHandler(this);
}

void RestResponseHandler::handleMsg(RestRequest&) {}

}  // namespace tesk::driver
