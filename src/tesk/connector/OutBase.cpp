/*
 * Filters the out queue by type: a message that is a driver request goes to the transport's
 * processRequest, others fall through.
 */
#include "tesk/connector/OutBase.h"

#include "tesk/base/Logger.h"
#include "tesk/driver/Request.h"

namespace tesk::connector {

OutBase::OutBase() : Task(10000) {}

OutBase::~OutBase() { stop(); }

void OutBase::process(base::Message& message) {
    if (base::Logger::isEnabled(base::Logger::DEBUG)) base::Logger::debug("[OutBase::process]\n");
    if (auto* request = dynamic_cast<driver::Request*>(&message)) processRequest(*request);
}

}  // namespace tesk::connector
