#pragma once
#include <memory>
#include <string>

#include "tesk/database/Database.h"

namespace tesk::db {

namespace impl {
class DocumentStore;
}

// The database task of the MQTT-Oribel mode. It keeps the latest outgoing document of every URL
// in an SQLite file under the database directory (a PUT replaces the URL's document, a DELETE
// removes it, each only when the request's persist flag is on) and then hands every request
// back out unchanged in a DelegateOutMsg. Secret values are stored masked. The file outlives
// the process: a new task on the same directory goes on with what is there.
//
// A store that cannot be opened or written costs only the storing: every request is still
// delegated, so nothing the driver sends is lost.
class PersistencyTask : public database::Database {
public:
    // The file's name inside the database directory.
    static const std::string databaseFileName;  // "tesk_db.sqlite"

    PersistencyTask();
    // Stops the task and closes the store.
    ~PersistencyTask() override;

    // Takes directory and out router, creates the directory when it is missing, opens (or
    // creates) the store and reports DatabaseInited through the task's own router.
    void onInitDatabase(database::InitDatabaseMsg& message) override;
    // Closes the store and reports DatabaseClosed through the out router.
    void onCloseDatabase(database::CloseDatabaseMsg& message) override;
    // Stores as the persist flag and the method say, then takes the request out of the message
    // and hands it to the out router in a DelegateOutMsg.
    void onPersist(database::PersistMsg& message) override;

private:
    std::unique_ptr<impl::DocumentStore> _store;
};

}  // namespace tesk::db
