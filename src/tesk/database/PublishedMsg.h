#pragma once
#include <cstdint>

#include "tesk/database/DatabaseCommandMsg.h"

namespace tesk::database {

// Tells the database task that a request it handed out is done with: the broker acknowledged
// its publication, or the transport could not publish it at all (and said so). The request is
// named by the id the task gave it (RestRequest::getDatabaseId).
class PublishedMsg : public DatabaseCommandMsg {
public:
    explicit PublishedMsg(int64_t databaseId) : _databaseId(databaseId) {}
    PublishedMsg(const PublishedMsg&) = default;
    PublishedMsg& operator=(const PublishedMsg&) = default;
    ~PublishedMsg() override;

    // Calls onPublished.
    void execute(Database& database) override;

    int64_t getDatabaseId() const { return _databaseId; }

private:
    int64_t _databaseId;
};

}  // namespace tesk::database
