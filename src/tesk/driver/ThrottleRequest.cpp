/*
 * Carries a throttling value between text and number, so "12" is held as 12 and written back as
 * "12".
 */
#include "tesk/driver/ThrottleRequest.h"

#include "tesk/util/StringUtils.h"

namespace tesk::driver {

const std::string ThrottleRequest::sPUT("PUT");

ThrottleRequest::ThrottleRequest(const std::string& data) : _data(util::StringUtils::toInt32(data)) {}

ThrottleRequest::~ThrottleRequest() = default;

void ThrottleRequest::setData(const std::string& data) { _data = util::StringUtils::toInt32(data); }

// Replaces what out held instead of appending to it.
void ThrottleRequest::stringify(std::string& out) const { out = util::StringUtils::toString(static_cast<int>(_data)); }

bool ThrottleRequest::prepare(const std::string& /*eventTopic*/, const std::string& /*responseTopic*/,
                              std::string& /*content*/, std::string& /*topic*/) {
    // False tells the caller there is nothing to publish; content and topic keep whatever they
    // held before.
    return false;
}

}  // namespace tesk::driver
