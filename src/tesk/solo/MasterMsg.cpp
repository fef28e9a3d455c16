/*
 * Gives the abstract message base's destructor its one out-of-line definition.
 */
#include "tesk/solo/MasterMsg.h"

namespace tesk::solo {

MasterMsg::~MasterMsg() = default;

}  // namespace tesk::solo
