#pragma once
#include <string>

#include "tesk/database/DatabaseCommandMsg.h"

namespace tesk::base {
class MessageRouter;
}

namespace tesk::database {

// Initialises the database task with its directory and the router its reports and delegated
// requests leave through.
class InitDatabaseMsg : public DatabaseCommandMsg {
public:
    // The router is not owned.
    InitDatabaseMsg(const std::string& dbDir, base::MessageRouter* outRouter);
    InitDatabaseMsg(const InitDatabaseMsg&) = default;
    InitDatabaseMsg& operator=(const InitDatabaseMsg&) = default;
    ~InitDatabaseMsg() override;

    // Calls onInitDatabase.
    void execute(Database& database) override;

    const std::string& getDbDir() const { return _dbDir; }
    base::MessageRouter* getOutRouter() const { return _outRouter; }

private:
    std::string _dbDir;
    base::MessageRouter* _outRouter;
};

}  // namespace tesk::database
