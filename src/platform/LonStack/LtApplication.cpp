/*
 * Deletes a removed variable here, where LtNetworkVariable is a complete type.
 */
#include "platform/LonStack/LtApplication.h"

#include "platform/LonStack/LtNetworkVariable.h"

void LtApplication::nvDeleted(LtNetworkVariable* nv) { delete nv; }
