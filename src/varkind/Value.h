#pragma once
#include "varkind/MemberValue.h"

namespace tesk::varkind {

class VarType;

// The top cursor of a whole raw value: its type and buffer, which the cursors below fall
// back on. Owns neither.
class Value : public MemberValue {
public:
    Value(TypeManager* manager, const VarType* varType, base::Buffer* buffer, base::Endianess endianess);
    Value(const Value& other);
    Value& operator=(const Value& other);

    const VarType* getVarType() const { return _varType; }
    base::Buffer* getBuffer() const { return _buffer; }

private:
    const VarType* _varType;
    base::Buffer* _buffer;
};

}  // namespace tesk::varkind
