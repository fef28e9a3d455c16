/*
 * Defines the single shared empty string that the header declares extern.
 */
#include "tesk/base/EmptyString.h"

namespace tesk::base {
const std::string emptyString;
}
