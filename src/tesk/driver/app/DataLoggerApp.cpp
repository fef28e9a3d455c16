/*
 * Connects the data-logger block to its implementation: life-cycle events and changes of a
 * datapoint's configuration end in a delayed configuration check, and log transfers go straight
 * through to the DataLoggerAppImpl that the block creates and owns. That object holds the
 * transfers, the waiting hooks and the timers. The block itself keeps only the limit for parallel
 * logs, which the implementation reads back through its owner pointer. Type matching and the
 * status texts need no instance.
 */
#include "tesk/driver/app/DataLoggerApp.h"

#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/app/DataLoggerAppImpl.h"

namespace tesk::driver::app {

using base::Logger;

const std::string DataLoggerApp::fbType_base = "/~/type/fb/";
const std::string DataLoggerApp::fbType_name = "dataLogger";
const std::string DataLoggerApp::fbType_schema = "/~/type/schema/fb/device/dataLogger/local.js";
const unsigned int DataLoggerApp::defaultParallelLogs = 1;

// The list holds plain pointers, so the series are freed here; deleting a null entry does nothing.
DataLoggerApp::Log::~Log() {
    for (LogSeries* s : series) delete s;
}

DataLoggerApp::IdleHook::~IdleHook() = default;

DataLoggerApp::DataLoggerApp() : _maxParallelLogs(defaultParallelLogs) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerApp::DataLoggerApp]\n");
    _impl.reset(new DataLoggerAppImpl(this));
}

DataLoggerApp::~DataLoggerApp() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerApp::~DataLoggerApp]\n");
    // The transfers go before the block's datapoints.
    _impl.reset();
}

void DataLoggerApp::afterCreate() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerApp::afterCreate] %s\n", getReadableName().c_str());
    Fb::afterCreate();
    _impl->scheduleConfigCheck();
}

void DataLoggerApp::afterUpdate() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DataLoggerApp::afterUpdate] %s\n", getReadableName().c_str());
    Fb::afterUpdate();
    _impl->scheduleConfigCheck();
}

// The id and configuration only feed the debug output. Whichever datapoint changed, the same check
// is scheduled.
void DataLoggerApp::onDpCfgUpdate(const std::string& dpId, Dp& dp) {
    if (Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("[DataLoggerApp::onDpCfgUpdate] %s/%s\n", getReadableName().c_str(), dpId.c_str());
        std::string text = "(no cfg)";
        if (dp.getCfg() != nullptr) {
            json::Value cfg;
            dp.getCfg()->toJson(cfg);
            text = cfg.stringify(2);
        }
        Logger::debug("%s\n", text.c_str());
    }
    _impl->scheduleConfigCheck();
}

DataLoggerApp::Status DataLoggerApp::forwardLog(Log* log, int& handle, IdleHook* hook) {
    return _impl->forwardLog(log, handle, hook);
}

unsigned int DataLoggerApp::getCurrentProcessingLogsCount() const { return _impl->getCurrentProcessingLogsCount(); }

const DataLoggerApp::TransferStatusMap& DataLoggerApp::getTransferStatus() const { return _impl->getTransferStatus(); }

void DataLoggerApp::clearNonPendingTransferStatus() { _impl->clearNonPendingTransferStatus(); }

void DataLoggerApp::hookDeleted(const IdleHook* hook) { _impl->hookDeleted(hook); }

void DataLoggerApp::printDebug() const { _impl->printDebug(); }

bool DataLoggerApp::isApplicableType(const std::string& type) {
    // Tested by itself because it starts with "/~/type/schema/" and would fail the prefix test
    // below.
    if (type == fbType_schema) return true;
    if (type.compare(0, fbType_base.size(), fbType_base) != 0) return false;
    const base::Uri uri(type);
    // The parts count from "~": "/~/type/fb/tesk/dataLogger" matches at index 4, while
    // "/~/type/fb/dataLogger" has only four parts and is refused.
    return uri.getParts().size() >= 5 && uri.getParts()[4] == fbType_name;
}

namespace {
// Indexed by the TransferStatus value, so order and length must follow the enum.
const std::string s_transferStatus[] = {"Initial", "LogSent", "WaitForCompletion", "Done", "Error"};
const std::string s_invalidTransferStatus = "(invalid)";
}  // namespace

std::string toString(DataLoggerApp::Status status) {
    switch (status) {
        case DataLoggerApp::S_Ok: return "Ok";
        case DataLoggerApp::S_Error: return "Error";
        case DataLoggerApp::S_Busy: return "Busy";
    }
    return "invalid";
}

const std::string& toString(DataLoggerApp::TransferStatus status) {
    // Keeps a value cast from outside the enum, such as 5, from indexing past the table.
    if (status < DataLoggerApp::TS_Initial || status > DataLoggerApp::TS_Error) return s_invalidTransferStatus;
    return s_transferStatus[status];
}

DataLoggerApp::TransferStatus toTransferStatus(const std::string& text) {
    for (int32_t i = DataLoggerApp::TS_Initial; i <= DataLoggerApp::TS_Error; ++i)
        if (s_transferStatus[i] == text) return static_cast<DataLoggerApp::TransferStatus>(i);
    return DataLoggerApp::TS_Initial;
}

}  // namespace tesk::driver::app
