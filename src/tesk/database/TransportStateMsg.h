#pragma once
#include "tesk/database/DatabaseCommandMsg.h"

namespace tesk::database {

// Tells the database task whether the transport can deliver now: while it cannot, a task that
// keeps requests until they are published keeps new ones rather than hand them to a transport
// that could only hold them in memory.
class TransportStateMsg : public DatabaseCommandMsg {
public:
    explicit TransportStateMsg(bool connected) : _connected(connected) {}
    TransportStateMsg(const TransportStateMsg&) = default;
    TransportStateMsg& operator=(const TransportStateMsg&) = default;
    ~TransportStateMsg() override;

    // Calls onTransportState.
    void execute(Database& database) override;

    bool isConnected() const { return _connected; }

private:
    bool _connected;
};

}  // namespace tesk::database
