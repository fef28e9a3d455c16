#include "platform/tesk_db/PersistencyTask.h"

#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/tesk_db/impl/DocumentStore.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/database/CloseDatabaseMsg.h"
#include "tesk/database/DelegateOutMsg.h"
#include "tesk/database/InitDatabaseMsg.h"
#include "tesk/database/PersistMsg.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/Redact.h"

namespace tesk::db {

using base::Logger;
using base::MessageQueue;
using driver::RestRequest;

const std::string PersistencyTask::databaseFileName = "tesk_db.sqlite";

PersistencyTask::PersistencyTask() : _store(new impl::DocumentStore()) {}

PersistencyTask::~PersistencyTask() {
    stop();
    _store->close();
}

void PersistencyTask::onInitDatabase(database::InitDatabaseMsg& message) {
    Database::onInitDatabase(message);
    const std::filesystem::path dir = getDbDir().empty() ? std::filesystem::path(".") : std::filesystem::path(getDbDir());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string path = (dir / databaseFileName).string();
    if (ec) {
        Logger::error("[PersistencyTask::onInitDatabase] cannot create '%s': %s\n", dir.string().c_str(),
                      ec.message().c_str());
    } else if (!_store->open(path)) {
        Logger::error("[PersistencyTask::onInitDatabase] cannot open '%s': %s - documents are not stored\n",
                      path.c_str(), _store->error().c_str());
    } else if (Logger::isEnabled(Logger::INFO)) {
        Logger::info("[PersistencyTask::onInitDatabase] '%s' holds %ld documents\n", path.c_str(),
                     static_cast<long>(_store->count()));
    }
    sendDatabaseInited();
}

void PersistencyTask::onCloseDatabase(database::CloseDatabaseMsg&) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[PersistencyTask::onCloseDatabase]\n");
    _store->close();
    sendDatabaseClosed();
}

void PersistencyTask::onPersist(database::PersistMsg& message) {
    RestRequest* request = message.getRequest();
    if (request == nullptr) return;
    if (message.getPersist() && _store->isOpen()) {
        // The request goes out whatever happens to the storing.
        try {
            const std::string url = request->getUri().toString();
            bool ok = true;
            if (request->getMethod() == RestRequest::PUT) {
                timespec now{};
                const std::string body = request->hasBody() ? util::Redact::toString(request->getBody()) : "";
                ok = _store->upsert(url, body, request->getHttpStatus(),
                                    util::DateTimeUtils::toIsoTimeString(util::DateTimeUtils::nowRealTime(now), true));
            } else if (request->getMethod() == RestRequest::DELETE) {
                ok = _store->remove(url);
            }
            if (!ok)
                Logger::warning("[PersistencyTask::onPersist] not stored (%s): %s\n", _store->error().c_str(),
                                url.c_str());
        } catch (const std::exception& e) {
            Logger::warning("[PersistencyTask::onPersist] not stored: %s\n", e.what());
        }
    }
    base::MessageRouter* out = getOutRouter();
    if (out == nullptr) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[PersistencyTask::onPersist] nowhere to delegate %s\n", request->toLogString().c_str());
        return;
    }
    if (!out->send(new database::DelegateOutMsg(message.releasePayload()), MessageQueue::msg_timeout_default,
                   MessageQueue::normal))
        Logger::warning("[PersistencyTask::onPersist] delegated request was dropped\n");
}

}  // namespace tesk::db
