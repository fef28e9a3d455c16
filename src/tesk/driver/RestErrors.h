#pragma once
#include <string>

namespace tesk::driver {

// The error texts that REST handlers throw (as a std::string); the driver's REST handling
// catches them, logs them and sends no answer.
struct RestErrors {
    static const std::string sCommandHasNoMasterDoc;   // "Command has no master doc"
    static const std::string sDeviceHasNoChannel;      // "The device has no channel assigned"
    static const std::string sCannotProcessFragment;   // "Cannot process fragment"
    static const std::string sDocNotAccepted;          // "Doc not accepted by driver"
    static const std::string sDifferentType;           // "Object has already different type"
    static const std::string sNoConfig;                // "The object has no config"
    static const std::string sNoPost;                  // "Driver should not receive POST"
    static const std::string sCannotConvert;           // "Doc cannot be converted"
    static const std::string sUnexpectedUri;           // "Unexpected URI"
};

}  // namespace tesk::driver
