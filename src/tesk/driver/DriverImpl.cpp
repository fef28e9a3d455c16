#include "tesk/driver/DriverImpl.h"

#include "tesk/base/Logger.h"
#include "tesk/driver/Driver.h"

namespace tesk::driver {

using base::Logger;

DriverImpl::DriverImpl(Driver* driver) : _driver(driver) {}

DriverImpl::~DriverImpl() = default;

void DriverImpl::onDatabaseInited(database::DatabaseInitedMsg&) {
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverImpl::onDatabaseInited] \n");
    _driver->setDriverInited();
}

void DriverImpl::onDatabaseClosed(database::DatabaseClosedMsg&) {
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverImpl::onDatabaseClosed] \n");
}

void DriverImpl::onDelegateOut(database::DelegateOutMsg&) {}

void DriverImpl::startTimeObserver() {
    // A watcher that cannot start has logged why; the driver runs on without clock-change
    // reports.
    (void)_timeObserver.start(_driver->getMessageQueue());
}

void DriverImpl::addDocType(const std::string& id, DocumentType type) {
    auto known = _docTypes.find(id);
    if (known != _docTypes.end()) {
        if (known->second == type) return;
        if (known->second != DT_invalid && Logger::isEnabled(Logger::WARN))
            Logger::warning("[DriverImpl::addDocType] switching doc-type: id=%s, dt=%s -> %s\n", id.c_str(),
                            toString(known->second), toString(type));
    }
    if (type == DT_invalid && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverImpl::addDocType] adding invalid doc-type: id=%s\n", id.c_str());
    _docTypes[id] = type;
}

void DriverImpl::moveDocType(const std::string& oldId, const std::string& newId) {
    if (oldId == newId) return;
    auto known = _docTypes.find(oldId);
    if (known == _docTypes.end() || known->second == DT_invalid) return;
    const DocumentType type = known->second;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverImpl::moveDocType] move doctype: %d from %s to %s\n", static_cast<int>(type),
                      oldId.c_str(), newId.c_str());
    addDocType(newId, type);
    _docTypes.erase(oldId);
}

void DriverImpl::removeDocType(const std::string& id) { _docTypes.erase(id); }

DocumentType DriverImpl::getDocType(const std::string& id) const {
    auto known = _docTypes.find(id);
    return known == _docTypes.end() ? DT_invalid : known->second;
}

}  // namespace tesk::driver
