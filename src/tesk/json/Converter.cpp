/*
 * Reading runs a fresh Parser over the caller's Value, and writing hands over to the Value's own
 * stringify, so nothing is shared between calls.
 */
#include "tesk/json/Converter.h"

#include "tesk/util/Redact.h"

#include <exception>

#include "tesk/base/Logger.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

namespace tesk::json {

using base::Logger;

bool Converter::convertToJson(const std::string& text, Value& value) {
    value.clear();
    Parser::State state = Parser::PS_Error;
    try {
        Parser parser(&value);
        state = parser.parse(text);
    } catch (const std::exception&) {
        // Only memory exhaustion can end up here; it counts as a failed parse.
        state = Parser::PS_Error;
    }
    if (state == Parser::PS_Success) return true;
    // The level check comes first so that the redacted copy of the text is built only when the
    // warning will be written.
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("[Converter::convertToJsonValue] cannot parse string: %s\n",
                        util::Redact::text(text).c_str());
    return false;
}

bool Converter::convertToString(const Value& value, std::string& text) {
    value.stringify(text, 3);
    return true;
}

}  // namespace tesk::json
