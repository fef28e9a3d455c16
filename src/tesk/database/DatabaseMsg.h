#pragma once
#include "tesk/base/Message.h"

namespace tesk::database {

// Base of the messages between the host program, the driver and the database task.
class DatabaseMsg : public base::Message {
public:
    DatabaseMsg() = default;
    DatabaseMsg(const DatabaseMsg&) = default;
    DatabaseMsg& operator=(const DatabaseMsg&) = default;
    ~DatabaseMsg() override;
};

}  // namespace tesk::database
