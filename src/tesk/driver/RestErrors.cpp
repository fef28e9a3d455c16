/*
 * Defines the REST error texts as namespace-scope strings that are built during static
 * initialisation, so static initialisers in other source files must not use them: the strings may
 * not be constructed yet at that point.
 */
#include "tesk/driver/RestErrors.h"

namespace tesk::driver {

const std::string RestErrors::sCommandHasNoMasterDoc = "Command has no master doc";
const std::string RestErrors::sDeviceHasNoChannel = "The device has no channel assigned";
const std::string RestErrors::sCannotProcessFragment = "Cannot process fragment";
const std::string RestErrors::sDocNotAccepted = "Doc not accepted by driver";
const std::string RestErrors::sDifferentType = "Object has already different type";
const std::string RestErrors::sNoConfig = "The object has no config";
const std::string RestErrors::sNoPost = "Driver should not receive POST";
const std::string RestErrors::sCannotConvert = "Doc cannot be converted";
const std::string RestErrors::sUnexpectedUri = "Unexpected URI";

}  // namespace tesk::driver
