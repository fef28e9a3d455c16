/*
 * Runs database commands on the task's queue and reports the outcome as messages. process calls
 * the command's execute, which picks the matching handler of this class; a message of another type
 * is ignored. The base only remembers the directory and out router from the init message, and its
 * other hooks do nothing until a subclass overrides them.
 */
#include "tesk/database/Database.h"

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/database/DatabaseClosedMsg.h"
#include "tesk/database/DatabaseCommandMsg.h"
#include "tesk/database/DatabaseInitedMsg.h"
#include "tesk/database/InitDatabaseMsg.h"

namespace tesk::database {

using base::Logger;
using base::MessageQueue;

Database::Database() : Task(10000) {}

Database::~Database() { stop(); }

void Database::process(base::Message& message) {
    if (auto* command = dynamic_cast<DatabaseCommandMsg*>(&message)) command->execute(*this);
}

void Database::onInitDatabase(InitDatabaseMsg& message) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Database::onInitDatabase] rtr=%p  cbDir='%s'\n", static_cast<void*>(message.getOutRouter()),
                      message.getDbDir().c_str());
    _dbDir = message.getDbDir();
    _outRouter = message.getOutRouter();
}

void Database::onPublished(PublishedMsg&) {}

void Database::onTransportState(TransportStateMsg&) {}

// Succeeds without opening anything and leaves the second string unchanged.
bool Database::openStore(const std::string&, std::string&) { return true; }

void Database::setOptions(const std::map<std::string, std::string>&) {}

void Database::sendDatabaseInited() {
    base::MessageRouter* router = getMessageRouter();
    if (router == nullptr) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("Database: nowhere to send DatabaseInited\n");
        return;
    }
    (void)router->send(new DatabaseInitedMsg(), MessageQueue::msg_timeout_default, MessageQueue::normal);
}

// Uses the router from the init message, not the task's own as sendDatabaseInited does, so
// onInitDatabase has to store one first.
void Database::sendDatabaseClosed() {
    if (_outRouter == nullptr) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("Database: nowhere to send DatabaseClosed\n");
        return;
    }
    (void)_outRouter->send(new DatabaseClosedMsg(), MessageQueue::msg_timeout_default, MessageQueue::normal);
}

}  // namespace tesk::database
