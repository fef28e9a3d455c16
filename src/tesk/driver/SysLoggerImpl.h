#pragma once
#include <string>

#include "tesk/driver/SysLogger.h"

namespace tesk::driver {

// Builds and sends the records of a SysLogger. Does not own the driver.
class SysLoggerImpl {
public:
    explicit SysLoggerImpl(Driver* driver) : _driver(driver) {}

    // The POST of one record through the driver's REST client; nothing without driver. A
    // failed send is not reported.
    void send(const std::string& module, SysLogger::LogLevel level, const std::string& message,
              SysLogger::AllowRepeatMessage repeat, const std::string& time);

    Driver* getDriver() const { return _driver; }

private:
    Driver* _driver;
};

}  // namespace tesk::driver
