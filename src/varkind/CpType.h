#pragma once
#include <string>

#include "varkind/VarType.h"

namespace tesk::varkind {

// A configuration-property type with the default value text of its resource file.
class CpType : public VarType {
public:
    CpType() : VarType(RT_Cp) {}
    VarType* clone(bool skipFormats) const override { return new CpType(*this, skipFormats); }

    const std::string& getDefaultValue() const { return defaultValue; }
    void setDefaultValue(const std::string& text) { defaultValue = text; }

    std::string defaultValue;

private:
    CpType(const CpType& other, bool skipFormats) : VarType(other, skipFormats), defaultValue(other.defaultValue) {}
};

}  // namespace tesk::varkind
