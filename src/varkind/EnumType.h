#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "varkind/AbstractType.h"

namespace tesk::varkind {

// An enumeration: a two-way map between signed 8-bit values and names, unique both ways.
class EnumType : public AbstractType {
public:
    EnumType() : AbstractType(RT_Enum) {}

    // Inserts the pair unless the value or the name is already present.
    void add(int8_t value, const std::string& name);
    // The name of the value, or the empty text.
    const std::string& getName(int8_t value) const;
    // The value of the name, or -1.
    int32_t getValue(const std::string& name) const;
    bool hasName(const std::string& name) const { return _byName.count(name) != 0; }
    size_t getSize() const { return _byValue.size(); }
    const std::map<int8_t, std::string>& getValues() const { return _byValue; }

private:
    std::map<int8_t, std::string> _byValue;
    std::map<std::string, int8_t> _byName;
};

}  // namespace tesk::varkind
