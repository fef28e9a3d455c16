/*
 * Carries one owned request to the report handler; whoever calls releasePayload takes over its
 * deletion, otherwise the destructor does it.
 */
#include "tesk/database/DelegateOutMsg.h"

#include <utility>

#include "tesk/database/DatabaseReportHandler.h"
#include "tesk/driver/RestRequest.h"

namespace tesk::database {

DelegateOutMsg::DelegateOutMsg(driver::RestRequest* request) : _request(request) {}

DelegateOutMsg::DelegateOutMsg(DelegateOutMsg&& other) noexcept
    : DatabaseReportMsg(other), _request(other.releasePayload()) {}

DelegateOutMsg& DelegateOutMsg::operator=(DelegateOutMsg&& other) noexcept {
    // Without this test a self-move would delete the request and then keep the dangling pointer.
    if (this != &other) {
        delete _request;
        _request = other.releasePayload();
    }
    return *this;
}

DelegateOutMsg::~DelegateOutMsg() { delete _request; }

void DelegateOutMsg::execute(DatabaseReportHandler& handler) { handler.onDelegateOut(*this); }

// Clearing the member keeps the destructor from deleting the caller's request.
driver::RestRequest* DelegateOutMsg::releasePayload() { return std::exchange(_request, nullptr); }

}  // namespace tesk::database
