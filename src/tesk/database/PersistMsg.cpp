/*
 * Carries one owned request and its persist flag to the database's onPersist; a request not
 * released there dies with the message.
 */
#include "tesk/database/PersistMsg.h"

#include <utility>

#include "tesk/database/Database.h"
#include "tesk/driver/RestRequest.h"

namespace tesk::database {

PersistMsg::PersistMsg(driver::RestRequest* request, bool persist) : _persist(persist), _request(request) {}

// The flag is copied, so other keeps its value and loses only the request.
PersistMsg::PersistMsg(PersistMsg&& other) noexcept
    : DatabaseCommandMsg(other), _persist(other._persist), _request(other.releasePayload()) {}

PersistMsg& PersistMsg::operator=(PersistMsg&& other) noexcept {
    if (this != &other) {
        // The old request goes first, since the assignment below overwrites its only pointer here.
        delete _request;
        _persist = other._persist;
        _request = other.releasePayload();
    }
    return *this;
}

PersistMsg::~PersistMsg() { delete _request; }

void PersistMsg::execute(Database& database) { database.onPersist(*this); }

driver::RestRequest* PersistMsg::releasePayload() { return std::exchange(_request, nullptr); }

}  // namespace tesk::database
