/*
 * Picks the text conversion by the kind of the JSON value and writes the result into the caller's
 * string, turning exceptions into log entries.
 */
#include "tesk/schema/JsonAssigner.h"

#include <exception>

#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"
#include "tesk/util/StringUtils.h"

namespace tesk::base {

void JsonAssigner::assign(std::string& target, const json::Value& source) {
    try {
        switch (source.getType()) {
            case json::JT_Boolean:
                util::StringUtils::toString(target, source.asBool());
                break;
            // Integers have their own branch and do not pass through a double, which could not
            // hold 9007199254740993 exactly, for instance.
            case json::JT_Integer:
                util::StringUtils::toString(target, source.asInt64());
                break;
            case json::JT_Number:
                util::StringUtils::toString(target, source.asDouble());
                break;
            default:
                target = source.asString();
                break;
        }
    } catch (const std::exception& e) {
        // A caller gets no sign of the failure other than this log entry.
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[JsonAssigner::assign][exception] %s\n", e.what());
    } catch (...) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[JsonAssigner::assign][exception] (unknown)\n");
    }
}

}  // namespace tesk::base
