#pragma once
#include <cstdint>
#include <string>

namespace tesk::varkind::format {

// Node types of a format tree.
enum FormatType : int32_t {
    FT_Base = 0,
    FT_Format = 1,
    FT_Concatenation = 2,
    FT_FormattedString = 3,
    FT_Condition = 4,
    FT_Date = 5,
    FT_Time = 6,
    FT_Field = 7
};

// "FT_Base" .. "FT_Field", "(unknown)" otherwise.
const char* formatTypeName(int32_t type);

// Base of every node of a parsed format text. A node owns its children.
class FormatBase {
public:
    explicit FormatBase(int32_t type) : type(type) {}
    virtual ~FormatBase() = default;
    FormatBase(const FormatBase&) = delete;
    FormatBase& operator=(const FormatBase&) = delete;

    // Appends a readable description, three blanks of indent per level.
    virtual void dump(std::string& out, int indent) const;
    // A deep copy; the caller owns it.
    virtual FormatBase* clone() const = 0;

    int32_t getType() const { return type; }

    int32_t type;

protected:
    static void indentTo(std::string& out, int indent);
};

}  // namespace tesk::varkind::format
