#pragma once
#include "tesk/database/DatabaseCommandMsg.h"

namespace tesk::driver {
class RestRequest;
}

namespace tesk::database {

// An outgoing request on its way through the database task, which keeps it and hands it back
// in a DelegateOutMsg. The message owns the request until releasePayload; it can be moved but
// not copied, so that no two messages delete the same request.
class PersistMsg : public DatabaseCommandMsg {
public:
    // Takes over the request (may be null).
    PersistMsg(driver::RestRequest* request, bool persist);
    // Takes the request over from other, which is left without.
    PersistMsg(PersistMsg&& other) noexcept;
    PersistMsg& operator=(PersistMsg&& other) noexcept;
    PersistMsg(const PersistMsg&) = delete;
    PersistMsg& operator=(const PersistMsg&) = delete;
    // Deletes a request still held.
    ~PersistMsg() override;

    // Calls onPersist.
    void execute(Database& database) override;

    bool getPersist() const { return _persist; }
    // The request still held, null after releasePayload; the message keeps it.
    driver::RestRequest* getRequest() const { return _request; }
    // Hands the request (null when none is held) to the caller; the message is left without.
    [[nodiscard]] driver::RestRequest* releasePayload();

private:
    bool _persist;
    driver::RestRequest* _request;
};

}  // namespace tesk::database
