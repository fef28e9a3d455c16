/*
 * Filters a log record by the process log level, prints it and passes it on to be posted to the
 * platform. SysLogger::log does the filtering, the time stamp and the console line;
 * SysLoggerImpl::send then builds the JSON body and hands the request to the driver's REST client.
 * Both outputs take the level's text from the same table. A clearing record skips the console but
 * is still sent.
 */
#include "tesk/driver/SysLogger.h"

#include <cassert>
#include <cstdio>
#include <ctime>

#include "tesk/base/Logger.h"
#include "tesk/base/Unique.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/RestClient.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/SysLoggerImpl.h"
#include "tesk/json/Value.h"
#include "tesk/util/DateTimeUtils.h"

namespace tesk::driver {

using base::Logger;

namespace {

// Indexed directly by LogLevel, so the order has to follow the enum from 0 (debug) to 5 (fatal).
const char* const kLevelTexts[] = {"debug", "info", "warning", "error", "critical", "fatal"};

bool isKnown(SysLogger::LogLevel level) { return level >= SysLogger::LL_Debug && level <= SysLogger::LL_Fatal; }

// The process log level a record needs to be handled.
Logger::Level thresholdOf(SysLogger::LogLevel level) {
    // Critical and fatal share the error threshold because the process logger is asked for nothing
    // higher here; info and unknown values fall to the default.
    switch (level) {
        case SysLogger::LL_Debug: return Logger::DEBUG;
        case SysLogger::LL_Warning: return Logger::WARN;
        case SysLogger::LL_Error:
        case SysLogger::LL_Critical:
        case SysLogger::LL_Fatal: return Logger::ERROR;
        default: return Logger::INFO;
    }
}

}  // namespace

SysLogger::SysLogger(Driver* driver) : _impl(new SysLoggerImpl(driver)) {}

// Defined here, where SysLoggerImpl is complete, because unique_ptr needs the full type to delete
// it.
SysLogger::~SysLogger() = default;

void SysLogger::log(const std::string& module, LogLevel level, const std::string& message, AllowRepeatMessage repeat) {
    if (!Logger::isEnabled(thresholdOf(level))) return;
    timespec now{};
    // Taken once, so the console line and the sent record carry the same time.
    const std::string time = util::DateTimeUtils::toIsoLocalTimeString(util::DateTimeUtils::nowRealTime(now));
    if (repeat != ARM_Clear) {
        std::FILE* out = level <= LL_Info ? stdout : stderr;
        const std::string line = "[" + time + " - " + toString(level) + "] " + message + "\n";
        std::fputs(line.c_str(), out);
        std::fflush(out);
        if (Logger::getFlush()) std::fflush(out);
    }
    _impl->send(module, level, message, repeat, time);
}

SysLogger::LogLevel SysLogger::toLogLevel(const std::string& text) {
    for (int32_t i = LL_Debug; i <= LL_Fatal; ++i)
        if (text == kLevelTexts[i]) return static_cast<LogLevel>(i);
    return LL_Info;
}

std::string SysLogger::toString(LogLevel level) { return isKnown(level) ? kLevelTexts[level] : "???"; }

void SysLoggerImpl::send(const std::string& module, SysLogger::LogLevel level, const std::string& message,
                         SysLogger::AllowRepeatMessage repeat, const std::string& time) {
    // Returning before the assertion lets a logger without a driver be used on other threads as
    // far as this method is concerned.
    if (_driver == nullptr) return;
    // The pending-request table of the REST client belongs to the driver thread.
    assert(base::Unique::onOwnerThread() && "system log record sent off the driver thread");
    static const std::string url = "/~/syslog";
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[SysLoggerImpl::send] url=%s\n", url.c_str());
    auto* request = new RestRequest();
    base::Uri uri;
    (void)uri.parse(url);
    request->setUri(uri);
    request->setMethod(RestRequest::POST);
    json::Value& body = request->getBody();
    body.clear();
    body["module"] = module;
    body["eventTime"] = time;
    body["level"] = SysLogger::toString(level);
    body["message"] = message;
    // noRepeat is a boolean for two policies but the string "clear" for the third. With a value
    // outside the enum the member stays absent, since the body was cleared above.
    switch (repeat) {
        case SysLogger::ARM_Repeat: body["noRepeat"] = false; break;
        case SysLogger::ARM_NoRepeat: body["noRepeat"] = true; break;
        case SysLogger::ARM_Clear: body["noRepeat"] = "clear"; break;
        default: break;
    }
    // The text is taken before the request is handed to send; the pointer is not used after that
    // call.
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[SysLoggerImpl::send] %s \n", request->toLogString().c_str());
    (void)_driver->getRestClient()->send(request, nullptr);
}

}  // namespace tesk::driver
