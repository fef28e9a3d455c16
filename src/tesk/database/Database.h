#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "tesk/base/Task.h"

namespace tesk::base {
class MessageRouter;
}

namespace tesk::database {

class CloseDatabaseMsg;
class InitDatabaseMsg;
class PersistMsg;
class PublishedMsg;
class TransportStateMsg;

// Base of the database task that keeps the driver's outgoing requests. It executes every
// DatabaseCommandMsg it receives on itself and ignores other messages. A derived task:
//   - on InitDatabaseMsg calls this onInitDatabase, then reports with sendDatabaseInited;
//   - hands every persisted request back in a DelegateOutMsg through getOutRouter;
//   - on CloseDatabaseMsg closes and reports with sendDatabaseClosed;
//   - calls stop in its own destructor.
// A task that keeps requests until they are published gives each one an id
// (RestRequest::setDatabaseId); the transport then reports it back in a PublishedMsg.
class Database : public base::Task {
public:
    static constexpr int64_t invalidId = 0;

    Database();
    ~Database() override;

    // Takes the database directory and the out router from the message. The operations below
    // run on the database task's thread, called by the messages' execute.
    virtual void onInitDatabase(InitDatabaseMsg& message);
    virtual void onCloseDatabase(CloseDatabaseMsg& message) = 0;
    // The task may take the request with releasePayload; else it is deleted with the message.
    virtual void onPersist(PersistMsg& message) = 0;
    // A request handed out with an id is done with. The base does nothing.
    virtual void onPublished(PublishedMsg& message);
    // The transport can deliver now, or cannot. The base does nothing.
    virtual void onTransportState(TransportStateMsg& message);

    // Opens what the task keeps under the database directory, on the caller's thread before the
    // task starts: a start whose store cannot be used then fails before anything is taken from
    // the transport. False with the reason in failure. The base keeps nothing and succeeds.
    [[nodiscard]] virtual bool openStore(const std::string& dbDir, std::string& failure);

    // The driver's settings (key=value), before the task starts. The base takes none.
    virtual void setOptions(const std::map<std::string, std::string>& options);

    // Empty and null until initialised; read on the database task's thread.
    const std::string& getDbDir() const { return _dbDir; }
    // Not owned.
    base::MessageRouter* getOutRouter() const { return _outRouter; }

protected:
    void process(base::Message& message) override;

    // A new DatabaseInitedMsg through the task's own router (towards the driver); a warning
    // without router.
    void sendDatabaseInited();
    // A new DatabaseClosedMsg through the out router; a warning without out router.
    void sendDatabaseClosed();

private:
    std::string _dbDir;
    base::MessageRouter* _outRouter = nullptr;
};

}  // namespace tesk::database
