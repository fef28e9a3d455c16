#pragma once
#include <cstddef>
#include <string>

#include "varkind/Format.h"
#include "varkind/format/Field.h"

namespace tesk::varkind::format {

// Parser of format texts of the form text(...). One parser may serve many texts;
// it keeps its last result until the next parse.
class FormatParser {
public:
    // Conditions and concatenations nested deeper than this are refused.
    static constexpr int kMaxNesting = 32;

    FormatParser() = default;
    ~FormatParser();
    FormatParser(const FormatParser&) = delete;
    FormatParser& operator=(const FormatParser&) = delete;

    // Parses one format text; on success getResult holds a Format with the tree, on
    // failure getError says why.
    [[nodiscard]] bool parse(const std::string& text);
    const std::string& getError() const { return _error; }
    const Format* getResult() const { return _result; }
    // Hands the result to the caller, who then owns it.
    Format* releaseResult();
    void setAppendRest(bool on) { _appendRest = on; }

private:
    bool addError(const char* message);
    bool addError(const std::string& message) { return addError(message.c_str()); }
    bool atEnd() const { return _pos >= _text.size(); }
    char cur() const { return atEnd() ? '\0' : _text[_pos]; }
    void skipWhite();
    size_t nextNonWhite(size_t from) const;

    bool parseFormat(FormatBase*& node);
    bool parseStringFormat(FormatBase*& node);
    bool parseStringLiteral(std::string& literal);
    bool parseFieldSpec(Field*& field);
    bool parseFieldName(std::string& name);
    bool parseNumber(double& value);
    bool parseInt(int& value);
    bool parseCondition(FormatBase*& node);
    bool parseConcatenation(FormatBase*& node);
    bool parseCall(FormatBase*& node, bool isDate);

    std::string _text;
    size_t _pos = 0;
    Format* _result = nullptr;
    std::string _error;
    bool _appendRest = false;
    int _nesting = 0;
};

// Whether the named field is printed with the conversion letter s somewhere in the tree.
bool usesStringConversion(const FormatBase* node, const std::string& name);
// Whether the named field is printed with c (or the string format is exactly "%c").
bool isCharFormat(const FormatBase* node, const std::string& name);
// The field of the condition that decides how the named field is formatted; empty when none.
std::string findSelector(const Format* format, const std::string& name);

}  // namespace tesk::varkind::format
