/*
 * Holds the defaulted destructor of Credentials, defined outside the class body.
 */
#include "tesk/base/Credentials.h"

namespace tesk::base {

Credentials::~Credentials() = default;

}  // namespace tesk::base
