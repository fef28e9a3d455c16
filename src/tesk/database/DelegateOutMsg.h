#pragma once
#include "tesk/database/DatabaseReportMsg.h"

namespace tesk::driver {
class RestRequest;
}

namespace tesk::database {

// A request that the database task hands back for sending. The message owns the request until
// releasePayload; it can be moved but not copied, so that no two messages delete the same
// request.
class DelegateOutMsg : public DatabaseReportMsg {
public:
    // Takes over the request (may be null).
    explicit DelegateOutMsg(driver::RestRequest* request);
    // Takes the request over from other, which is left without.
    DelegateOutMsg(DelegateOutMsg&& other) noexcept;
    DelegateOutMsg& operator=(DelegateOutMsg&& other) noexcept;
    DelegateOutMsg(const DelegateOutMsg&) = delete;
    DelegateOutMsg& operator=(const DelegateOutMsg&) = delete;
    // Deletes a request still held.
    ~DelegateOutMsg() override;

    // Calls onDelegateOut.
    void execute(DatabaseReportHandler& handler) override;

    // The request still held, null after releasePayload; the message keeps it.
    driver::RestRequest* getRequest() const { return _request; }
    // Hands the request (null when none is held) to the caller; the message is left without.
    [[nodiscard]] driver::RestRequest* releasePayload();

private:
    driver::RestRequest* _request;
};

}  // namespace tesk::database
