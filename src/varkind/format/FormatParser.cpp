/*
 * Parses a format text by recursive descent into a tree of nodes, and answers questions about a
 * finished tree. parse() checks the leading word, then parseFormat() looks ahead and chooses a
 * string format, a condition or a concatenation; the last two parse nested formats in turn. The
 * rules share the text, the position, the nesting count and the error text. A rule sets its output
 * node only on success, and most leave the position on the next non-blank character. After a
 * successful parse(), releaseResult() hands the tree over. The free functions at the end walk a
 * tree by node type.
 */
#include "varkind/format/FormatParser.h"

#include <memory>

#include "tesk/base/Logger.h"
#include "tesk/util/StringUtils.h"
#include "varkind/format/Concatenation.h"
#include "varkind/format/Condition.h"
#include "varkind/format/Date.h"
#include "varkind/format/FormattedString.h"
#include "varkind/format/Time.h"

namespace tesk::varkind::format {

using tesk::base::Logger;
using tesk::util::StringUtils;

namespace {

// Dots, brackets and digits belong to a name, so "a.b[2]" is read as one field name.
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '[' || c == ']';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Counts the nesting of one parse rule for as long as it runs.
class NestingGuard {
public:
    // Counts up before the caller compares with kMaxNesting; the destructor counts down on each
    // way out, including the error returns.
    explicit NestingGuard(int& n) : _n(n) { ++_n; }
    ~NestingGuard() { --_n; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    int& _n;
};

}  // namespace

FormatParser::~FormatParser() { delete _result; }

// Passes ownership to the caller. The member is cleared so that neither the destructor nor the
// next parse() deletes the tree.
Format* FormatParser::releaseResult() {
    Format* r = _result;
    _result = nullptr;
    return r;
}

// Only the first message gets a position, since that is where parsing stopped; outer rules append
// theirs after "; " as the failure travels up. Text "foo" gives "does not start with 'text' (pos:0
// 'f')". The result is always false, so a rule can return the call directly.
bool FormatParser::addError(const char* message) {
    if (_error.empty()) {
        _error += message;
        _error += " (pos:" + std::to_string(_pos);
        if (!atEnd()) {
            _error += " '";
            _error += _text[_pos];
            _error += "'";
        }
        _error += ")";
        if (_appendRest && !atEnd()) _error += " : " + _text.substr(_pos);
    } else {
        _error += "; ";
        _error += message;
    }
    return false;
}

void FormatParser::skipWhite() {
    while (!atEnd() && StringUtils::isSpace(_text[_pos])) ++_pos;
}

// Looks ahead without moving the position. A start beyond the end comes back unchanged, so callers
// must compare the result with the text size before indexing.
size_t FormatParser::nextNonWhite(size_t from) const {
    while (from < _text.size() && StringUtils::isSpace(_text[from])) ++from;
    return from;
}

// Resets all state, so one parser can be used repeatedly, but a result not yet released is deleted
// here. After a failure the member holds a new Format on which no root was set by this call.
bool FormatParser::parse(const std::string& text) {
    _error.clear();
    _pos = 0;
    _nesting = 0;
    _text = text;
    delete _result;
    _result = new Format();

    if (_text.empty()) return addError("empty");
    skipWhite();
    if (_text.compare(_pos, 4, "text") != 0) return addError("does not start with 'text'");
    _pos += 4;
    skipWhite();
    // The parenthesis is checked but not consumed, because it belongs to the format that
    // parseFormat() reads next.
    if (cur() != '(') return addError("missing opening parenthesis '(' after 'text'");

    FormatBase* node = nullptr;
    if (!parseFormat(node)) {
        delete node;
        return false;
    }
    if (!node) return addError("no resulting format");
    _result->setRoot(node);
    return true;
}

// Chooses the rule from up to three non-blank characters without consuming them. A parenthesis and
// a quote start a string format. Two parentheses followed by something else, as in "((mode==1)",
// start a condition. With "((" and a quote, or with "(((", the outer parenthesis is a
// concatenation whose first part is a string format or a condition.
bool FormatParser::parseFormat(FormatBase*& node) {
    NestingGuard guard(_nesting);
    // Bounds the recursion, so that deeply nested input ends in an error and not in an exhausted
    // stack.
    if (_nesting > kMaxNesting) return addError("format nested too deeply");
    if (atEnd()) return addError("EOS in parseFormat()");
    const size_t p1 = nextNonWhite(_pos + 1);
    const char c1 = p1 < _text.size() ? _text[p1] : '\0';
    const size_t p2 = nextNonWhite(p1 + 1);
    // Both positions are tested because p2 was computed from p1, which may already be at the end.
    const char c2 = p1 < _text.size() && p2 < _text.size() ? _text[p2] : '\0';
    if (cur() == '(' && c1 == '"') return parseStringFormat(node);
    if (cur() == '(' && c1 == '(' && c2 != '"' && c2 != '(') return parseCondition(node);
    return parseConcatenation(node);
}

bool FormatParser::parseStringLiteral(std::string& literal) {
    if (cur() != '"') return addError("missing opening '\"'");
    const size_t start = _pos + 1;
    size_t q = start;
    for (;; ++q) {
        if (q >= _text.size()) return addError("string not closed");
        // A quote that counts as escaped does not close the string. The scan starts after the
        // opening quote, which is passed as the lower bound.
        if (_text[q] == '"' && !StringUtils::isEscaped(_text, static_cast<unsigned int>(q),
                                                       static_cast<unsigned int>(start), '\\'))
            break;
    }
    // The text is taken as written, with its backslashes still in place.
    literal = _text.substr(start, q - start);
    _pos = q + 1;
    skipWhite();
    return true;
}

bool FormatParser::parseStringFormat(FormatBase*& node) {
    if (cur() != '(') return addError("missing '(' at begin of parseStringFormat");
    ++_pos;
    skipWhite();
    auto str = std::make_unique<FormattedString>();
    if (!parseStringLiteral(str->text)) return false;
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[parseStringFormat] found string:%s\n", str->text.c_str());
    // Each comma must be followed by a field spec; a string without arguments skips the loop and
    // needs only the closing parenthesis.
    while (cur() == ',') {
        ++_pos;
        skipWhite();
        Field* field = nullptr;
        if (!parseFieldSpec(field)) {
            delete field;
            return addError("could not parse field spec");
        }
        str->fields.push_back(field);
    }
    if (atEnd()) return addError("EOS in string format arguments");
    if (cur() != ')') return addError("missing ')' at end of parseStringFormat");
    ++_pos;
    skipWhite();
    // Runs after the loop, when the text and the complete field list are both in the node.
    str->analyzeFormatSpecs(_text);
    node = str.release();
    return true;
}

// May succeed with an empty name when the first character is no name character; callers decide
// whether that is allowed. Reaching the end of the text is an error, as a name must be followed by
// at least a closing character.
bool FormatParser::parseFieldName(std::string& name) {
    const size_t start = _pos;
    while (!atEnd() && isNameChar(_text[_pos])) ++_pos;
    if (atEnd()) return addError("unexpected EOS while parsing field spec");
    name = _text.substr(start, _pos - start);
    return true;
}

// Collects an optional sign, digits with at most one dot and an optional exponent, then converts
// that piece. In "0.5-1" the scan stops at the minus, which leaves "-1" to be read as a second
// number.
bool FormatParser::parseNumber(double& value) {
    const size_t start = _pos;
    if (cur() == '+' || cur() == '-') ++_pos;
    bool dot = false;
    while (!atEnd() && (isDigit(_text[_pos]) || _text[_pos] == '.')) {
        if (_text[_pos] == '.') {
            if (dot) return addError("unexpected '.'");
            dot = true;
        }
        ++_pos;
    }
    if (!atEnd() && (cur() == 'e' || cur() == 'E')) {
        ++_pos;
        if (cur() == '+' || cur() == '-') ++_pos;
        while (!atEnd() && isDigit(_text[_pos])) ++_pos;
    }
    value = StringUtils::toDouble(_text.substr(start, _pos - start));
    skipWhite();
    return true;
}

bool FormatParser::parseInt(int& value) {
    if (atEnd()) return addError("unexpected EOS while parsing numeric value");
    const size_t start = _pos;
    while (!atEnd() && isDigit(_text[_pos])) ++_pos;
    if (atEnd()) return addError("unexpected EOS while parsing numeric value");
    // Fails without a message of its own, unlike the other failures here; the callers add one. A
    // sign is no digit, so "-1" ends up here.
    if (_pos == start) return false;
    const std::string digits = _text.substr(start, _pos - start);
    if (!StringUtils::toInt32(digits, value)) {
        // Moves back to the first digit so that the error shows where the number starts.
        _pos = start;
        return addError("failed to parse int value (overflow?)");
    }
    skipWhite();
    return true;
}

// Reads name * factor, then an optional signed offset and an optional (mode:index). For
// "temp*0.5-1(2:3)" that gives factor 0.5, offset -1, mode 2 and index 3. The name may be empty
// only if a scale follows.
bool FormatParser::parseFieldSpec(Field*& field) {
    auto f = std::make_unique<Field>();
    if (!parseFieldName(f->name)) return false;
    skipWhite();
    if (cur() == '*') {
        ++_pos;
        skipWhite();
        Field::Extension& ext = f->getExtension();
        if (!parseNumber(ext.factor)) return addError("failed to parse floating point number");
        // The sign is only looked at here; parseNumber() consumes it as part of the offset.
        if (cur() == '+' || cur() == '-') {
            if (!parseNumber(ext.offset)) return addError("failed to parse floating point number");
        }
        if (cur() == '(') {
            ++_pos;
            skipWhite();
            if (!parseInt(ext.mode)) return addError("could not parse mode");
            if (cur() != ':') return addError("expected ':' after mode");
            ++_pos;
            skipWhite();
            if (!parseInt(ext.index)) return addError("could not parse index");
            if (cur() != ')') return addError("expected closing parenthesis");
            ++_pos;
            skipWhite();
        }
    } else if (f->name.empty()) {
        return addError("empty field spec");
    }
    field = f.release();
    return true;
}

// Reads ((field==value)?then:else), with != as the other operator. The node is held by a
// unique_ptr until the end, so an error in the else-branch also frees the finished then-branch.
bool FormatParser::parseCondition(FormatBase*& node) {
    if (cur() != '(') return addError("missing opening parenthesis of condition");
    ++_pos;
    skipWhite();
    if (cur() != '(') return addError("missing opening parenthesis of if-statement");
    ++_pos;
    skipWhite();
    auto cond = std::make_unique<Condition>();
    // An empty name is refused here, because parseFieldName() itself accepts it.
    if (!parseFieldName(cond->fieldName) || cond->fieldName.empty())
        return addError("could not parse field spec of condition");
    skipWhite();
    if (cur() != '=' && cur() != '!') return addError("expected '=' or '!' in condition");
    cond->op = cur() == '=' ? Condition::OP_Equal : Condition::OP_NotEqual;
    ++_pos;
    if (cur() != '=') return addError("expected '=' in condition");
    ++_pos;
    skipWhite();
    if (!parseInt(cond->value)) return addError("failed to parse int value");
    if (cur() != ')') return addError("uexpected char after condition");
    ++_pos;
    skipWhite();
    if (cur() != '?') return addError("expected '?' after ')'");
    ++_pos;
    skipWhite();
    // Each branch goes through parseFormat() and may therefore be any of the three kinds,
    // including another condition.
    if (!parseFormat(cond->thenBranch)) return addError("failed to parse then-branch of condition");
    skipWhite();
    if (cur() != ':') return addError("expected ':' after ')'");
    ++_pos;
    skipWhite();
    if (!parseFormat(cond->elseBranch)) return addError("failed to parse else-branch of condition");
    skipWhite();
    if (cur() != ')') return addError("missing closing parenthesis of condition");
    ++_pos;
    skipWhite();
    node = cond.release();
    return true;
}

// Expects the caller to have checked that the position is at "date" or "time" and that a
// parenthesis follows, perhaps after blanks. That is why the word and the parenthesis are skipped
// untested.
bool FormatParser::parseCall(FormatBase*& node, bool isDate) {
    std::unique_ptr<ArgumentExpression> call;
    if (isDate)
        call = std::make_unique<Date>();
    else
        call = std::make_unique<Time>();
    _pos += 4;
    skipWhite();
    ++_pos;  // the "(" that the caller has seen
    skipWhite();
    for (size_t i = 0;; ++i) {
        if (atEnd()) break;
        if (cur() == ')') {
            ++_pos;
            break;
        }
        std::string arg;
        if (!parseFieldName(arg)) return addError("faild to parse function arg #" + std::to_string(i));
        // The node's own maximum stops the list: a fourth argument to date fails here.
        if (!call->addArgument(arg)) return addError("faild to add function arg #" + std::to_string(i));
        skipWhite();
        if (cur() == ',') {
            ++_pos;
            skipWhite();
            continue;
        }
        if (!atEnd()) ++_pos;
        break;
    }
    skipWhite();
    // The minimum can be checked only after the list has ended, so date(year, month) fails at this
    // point.
    if (call->arguments.size() < call->minArgs) return addError("too few arguments for function call");
    node = call.release();
    return true;
}

bool FormatParser::parseConcatenation(FormatBase*& node) {
    if (cur() != '(') return addError("not a concat format");
    ++_pos;
    skipWhite();
    auto concat = std::make_unique<Concatenation>();
    for (;;) {
        if (atEnd()) return addError("EOS while parsing concatenation");
        // A closing parenthesis ends the list only after at least one part. For "()" it falls
        // through to the error for an unreadable part.
        if (cur() == ')' && !concat->parts.empty()) {
            ++_pos;
            skipWhite();
            break;
        }
        FormatBase* part = nullptr;
        if (cur() == '(') {
            const size_t p1 = nextNonWhite(_pos + 1);
            const bool isString = p1 < _text.size() && _text[p1] == '"';
            // Parts are parsed directly and not through parseFormat(), so their level has to be
            // counted here. A condition inside a concatenation thus uses one level here and
            // another for each branch while it is parsed.
            NestingGuard guard(_nesting);
            if (_nesting > kMaxNesting) return addError("format nested too deeply");
            if (isString) {
                if (!parseStringFormat(part)) {
                    delete part;
                    return addError("could not parse format for concatenation");
                }
            } else if (!parseCondition(part)) {
                delete part;
                return addError("could not parse condition for concatenation");
            }
        } else {
            bool isDate = _text.compare(_pos, 4, "date") == 0;
            bool isTime = _text.compare(_pos, 4, "time") == 0;
            const size_t paren = nextNonWhite(_pos + 4);
            // The word alone is not enough: the next non-blank character after its four letters
            // must be a parenthesis, so "dates(" is refused.
            if ((isDate || isTime) && paren < _text.size() && _text[paren] == '(') {
                if (!parseCall(part, isDate)) {
                    delete part;
                    return false;
                }
            } else {
                return addError("could not parse concatenation part");
            }
        }
        concat->parts.push_back(part);
        skipWhite();
        if (cur() == ',') {
            ++_pos;
            skipWhite();
        }
    }
    node = concat.release();
    return true;
}

namespace {

// Searches depth first for the named field and returns the field tested by the nearest condition
// around it, or an empty string. With ((mode==1)?("%d",a.x):("%d",b)), the name "a" gives "mode".
// Concatenations pass the enclosing condition on unchanged, while a condition replaces it for both
// branches.
std::string searchSelector(const FormatBase* node, const Condition* enclosing, const std::string& name, int depth) {
    if (!node || depth > FormatParser::kMaxNesting * 2) return std::string();
    switch (node->type) {
    case FT_Concatenation:
        for (const FormatBase* part : static_cast<const Concatenation*>(node)->parts) {
            std::string s = searchSelector(part, enclosing, name, depth + 1);
            if (!s.empty()) return s;
        }
        return std::string();
    case FT_FormattedString:
        // Without a condition around it, nothing selects this string, so its fields need no look.
        if (!enclosing) return std::string();
        for (const Field* f : static_cast<const FormattedString*>(node)->fields) {
            if (!f) continue;
            // Matches the field itself or a member below it: "a" finds "a.x" but not "ab.x", since
            // the dot is part of the comparison.
            if (f->name == name || f->name.compare(0, name.size() + 1, name + ".") == 0) return enclosing->fieldName;
        }
        return std::string();
    case FT_Condition: {
        const auto* cond = static_cast<const Condition*>(node);
        // The searched field may itself be the one tested by an inner condition; the outer
        // condition's field is then its selector.
        if (enclosing && cond->fieldName == name) return enclosing->fieldName;
        std::string s = searchSelector(cond->thenBranch, cond, name, depth + 1);
        if (!s.empty()) return s;
        return searchSelector(cond->elseBranch, cond, name, depth + 1);
    }
    default: return std::string();
    }
}

}  // namespace

// True if a field with exactly this name has conversion 's' anywhere in the tree, in either branch
// of a condition as well. Date and time calls count as no use, and an empty name finds nothing.
bool usesStringConversion(const FormatBase* node, const std::string& name) {
    if (!node || name.empty()) return false;
    switch (node->type) {
    case FT_Format: return usesStringConversion(static_cast<const Format*>(node)->root, name);
    case FT_Concatenation:
        for (const FormatBase* part : static_cast<const Concatenation*>(node)->parts)
            if (usesStringConversion(part, name)) return true;
        return false;
    case FT_Condition: {
        const auto* cond = static_cast<const Condition*>(node);
        return usesStringConversion(cond->thenBranch, name) || usesStringConversion(cond->elseBranch, name);
    }
    case FT_FormattedString:
        for (const Field* f : static_cast<const FormattedString*>(node)->fields)
            if (usesStringConversion(f, name)) return true;
        return false;
    case FT_Field: {
        const auto* f = static_cast<const Field*>(node);
        return f->name == name && f->conversion == 's';
    }
    default: return false;
    }
}

// Looks only at a single string format, directly or as the root of a Format; concatenations and
// conditions give false.
bool isCharFormat(const FormatBase* node, const std::string& name) {
    if (!node) return false;
    switch (node->type) {
    case FT_Format: return isCharFormat(static_cast<const Format*>(node)->root, name);
    case FT_Field: {
        const auto* f = static_cast<const Field*>(node);
        return f->name == name && f->conversion == 'c';
    }
    case FT_FormattedString: {
        const auto* s = static_cast<const FormattedString*>(node);
        for (const Field* f : s->fields)
            if (isCharFormat(f, name)) return true;
        // A text of exactly "%c" also counts, whatever names its fields have.
        return s->text == "%c";
    }
    default: return false;
    }
}

// Starts at the root node because searchSelector() has no case for FT_Format, and with no
// enclosing condition yet.
std::string findSelector(const Format* format, const std::string& name) {
    if (!format) return std::string();
    return searchSelector(format->root, nullptr, name, 0);
}

}  // namespace tesk::varkind::format
