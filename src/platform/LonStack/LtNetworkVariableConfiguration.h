#pragma once
#include "platform/LonStack/LtNetworkVariableConfigurationBase.h"

// An entry of an NV or alias configuration table, as tables and network-management requests
// carry it. A value class.
class LtNetworkVariableConfiguration : public LtNetworkVariableConfigurationBase {
public:
    // An unbound NV entry with index 0.
    LtNetworkVariableConfiguration() = default;
    // An unbound entry of that index and type (NV_TYPE or ALIAS_TYPE); `inUse` 0 marks an empty
    // table slot (an alias without primary), anything else an entry in use.
    LtNetworkVariableConfiguration(int index, int nvType, int inUse);
};
