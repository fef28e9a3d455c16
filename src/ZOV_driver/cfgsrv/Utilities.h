#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "ZOV_driver/support/CString.h"

namespace tesk::lon_ltip_config_server {

// Dotted address and ":port" of an IPv4 socket address; "unknown address" for none and
// "unknown address family" for any other family.
std::string addressText(const sockaddr_in* address);
// A LonTalk/IP date-time (seconds since 1900) as UTC text followed by the raw value.
std::string dateTimeText(uint32_t value);
// A 32-bit millisecond time stamp with its distance from the wall clock.
std::string timeStampText(uint32_t value);
// The wall clock as UTC text with milliseconds.
std::string currentTimeText();
// "%d.%d.%d.%d" (port 0) or "%d.%d.%d.%d:%d" of a host-order address.
void IpToText(uint32_t address, uint16_t port, CString& out);
std::string IpToText(uint32_t address, uint16_t port);
// The monotonic clock in microseconds.
int64_t monotonicMicros();
// The tick count of the channel deadlines and resend times: monotonic milliseconds, 32 bits
// (the millisecond tick count of the original platform).
uint32_t tickCount();

// Protocol-event reports: a trace line on debug channel 0, then the framework log (debug
// for Debug and Info, and only when the logger is at debug or finer; error for Error).
void CSReportDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CSReportInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CSReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The format text of a message id; "" (and a trace line) for an unknown id.
const char* IdsToFormat(int32_t id);

}  // namespace tesk::lon_ltip_config_server
