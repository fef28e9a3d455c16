#pragma once
#include <cstdint>
#include <memory>

#include "platform/LonStack/LtNetworkVariable.h"
#include "platform/LonStack/LtProgramId.h"
#include "platform/LonStack/LtTypes.h"

namespace lonstack::impl {
class StackCore;
}

// The definition of an application node: its program id, its network variables and a few
// capabilities. Variables are registered between registerApplication and endDefinition;
// dynamic ones come and go later (createNvs, removeNvs).
class NodeDef {
public:
    virtual ~NodeDef();

    // Takes the variable over and gives it the next free NV index (elements in a row).
    // LT_DEFINITION_CLOSED after endDefinition, LT_NO_RESOURCES when the static NVs are used up.
    LtErrorType registerNetworkVariable(LtNetworkVariable* nv);
    // Closes the definition; the node starts its work.
    LtErrorType endDefinition();
    bool isDefinitionClosed() const;

    // The variable whose elements include `index`, or null.
    LtNetworkVariable* getNv(int index) const;
    // Highest NV index in use plus one.
    int getNvCount() const;
    // Creates `count` dynamic variables from `index` on (nvAdded follows each). LT_INVALID_INDEX
    // when an index is taken or outside the node's NV table, LT_INVALID_NV_LENGTH for a length
    // outside 1 to 228.
    LtErrorType createNvs(int count, int index, int arrayCount, int type, int length, unsigned int flags,
                          int reserved, const char* name, const char* selfDoc, int avgRate, int maxRate);
    // Removes `count` dynamic variables from `index` on (nvDeleted hands each to the
    // application). LT_INVALID_INDEX when one is not dynamic.
    LtErrorType removeNvs(int index, int count);

    LtProgramId& getProgramIdRef();
    void setNetworkVariableNamesUnique(int unique);
    void setExtendedCapabilityFlagOverrides(const uint8_t* flags);
    void setDynamicFbCapacity(int count);
    void setMaxNmVer(int version);
    int getMaxNmVer() const;

protected:
    explicit NodeDef(std::shared_ptr<lonstack::impl::StackCore> core);

private:
    std::shared_ptr<lonstack::impl::StackCore> _nodeCore;
};
