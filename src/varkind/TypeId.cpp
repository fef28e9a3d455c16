/*
 * Converts type names between their text forms and a kind, program id, scope and id. setPrefix
 * sets the program id, scope and prefix flag together, and getPrefix writes them back in masked
 * form, so program ids that differ only in bits their scope ignores produce one common prefix. The
 * searches in the type manager depend on this, and on lowerScope, which widens a name step by
 * step.
 */
#include "varkind/TypeId.h"

#include <cstring>
#include <map>

#include "tesk/base/Logger.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::varkind {

using tesk::base::Logger;
using tesk::base::ProgId;

const TypeId TypeId::None;
const std::string TypeId::StdPrefix = "0000000000000000-0";
const std::string TypeId::StdProgId = "0000000000000000";
const std::string TypeId::GenericNvType = "_xxx";
const unsigned char TypeId::ScopeMask[7][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xF0, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00},
    {0xF0, 0x00, 0x00, 0xFF, 0xFF, 0x3F, 0xFF, 0x00}, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xFF, 0x00},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xFF, 0xFF},
};

const std::string& resourceTypeName(ResourceType type) {
    // Both statics outlive the call, which returning a reference requires; the range test guards
    // the array index.
    static const std::string names[] = {"invalid", "enum", "nv", "cp", "fp", "basic"};
    static const std::string none;
    if (type < RT_Invalid || type > RT_Basic) return none;
    return names[type];
}

int ncTypeFromName(const std::string& name) {
    // A function-local static is built once, on first use, and thread-safe.
    static const std::map<std::string, int> table = {
        {"unsigned char", 1}, {"signed char", 2}, {"unsigned short", 3}, {"signed short", 4},
        {"unsigned long", 5}, {"signed long", 6}, {"unsigned quad", 7},  {"s32_type", 8},
        {"float", 9},         {"double float", 10},
    };
    auto it = table.find(name);
    return it == table.end() ? 0 : it->second;
}

TypeId::TypeId(ResourceType type, const std::string& id, const std::string& prefix) : _type(type), _id(id) {
    setPrefix(prefix);
}

// Starts from scope 0 and a blank program id, so nothing of an earlier prefix survives. A text of
// 1 to 16 characters ends with the prefix flag off, unlike the empty text, which means the
// standard prefix.
void TypeId::setPrefix(const std::string& prefix) {
    _scope = 0;
    _progId = ProgId();
    if (prefix.empty()) {
        _hasPrefix = true;
        return;
    }
    if (prefix.size() > 16) {
        _hasPrefix = _progId.set(prefix.substr(0, 16));
        // A 17-character prefix has no scope digit: the terminator reads as an invalid scope.
        const char digit = prefix.size() > 17 ? prefix[17] : '\0';
        // '3' becomes 3. Characters outside '0'..'6' give a number outside 0..6, which getScope
        // reports as Scope_Invalid.
        _scope = static_cast<int8_t>(digit - '0');
        return;
    }
    _hasPrefix = false;
}

// A blank program id gives the standard prefix whatever scope is stored.
std::string TypeId::getPrefix() const {
    if (!_hasPrefix) return std::string();
    if (!_progId.isValid()) return StdPrefix;
    std::string text = getScopeMaskedProgId().toString();
    text += '-';
    text += std::to_string(static_cast<int>(_scope));
    return text;
}

TypeId::Scope TypeId::getScope() const {
    if (!_hasPrefix) return Scope_Invalid;
    if (!_progId.isValid()) return Scope_0;
    return numToScope(_scope);
}

void TypeId::setScope(Scope scope) {
    if (scope >= Scope_0 && scope <= Scope_6) {
        _scope = static_cast<int8_t>(scope);
        return;
    }
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("[TypeId::setScope] invalid scope %ld/%d\n", static_cast<long>(scope), -1);
}

// Goes by getScope and not by the stored number, so a blank program id counts as scope 0 and
// cannot be lowered. Starting at 3, it succeeds three times and then returns false, which ends the
// search loop built on it.
bool TypeId::lowerScope() {
    const Scope s = getScope();
    if (s < Scope_1 || s > Scope_6) return false;
    _scope = static_cast<int8_t>(s - 1);
    return true;
}

ProgId TypeId::getScopeMaskedProgId() const {
    // An invalid scope has no mask row; this test keeps the index inside the table.
    if (_scope < 0 || _scope > 6) return _progId;
    unsigned char bytes[ProgId::Size];
    const unsigned char* src = _progId.getData();
    for (unsigned int i = 0; i < ProgId::Size; ++i) bytes[i] = static_cast<unsigned char>(src[i] & ScopeMask[_scope][i]);
    ProgId masked;
    masked.set(bytes);
    return masked;
}

TypeId::Scope TypeId::numToScope(int8_t number) {
    return number >= 0 && number <= 6 ? static_cast<Scope>(number) : Scope_Invalid;
}

int8_t TypeId::scopeToNum(Scope scope) {
    return scope >= Scope_0 && scope <= Scope_6 ? static_cast<int8_t>(scope) : static_cast<int8_t>(-1);
}

// "UCPT_x" becomes RT_Cp with the id "_x", the underscore staying in the id. A text without known
// type letters is taken whole as an enumeration name.
bool TypeId::fromLonFormatId(const std::string& text) {
    _type = RT_Invalid;
    _id.clear();
    if (text.empty()) return false;
    _id = text;
    _type = RT_Enum;
    // Five characters are the minimum, so that an id remains after the four letters: "SNVT" alone
    // is read as an enumeration name.
    if (text.size() >= 5 && text[3] == 'T' && (text[0] == 'S' || text[0] == 'U')) {
        ResourceType kind = RT_Enum;
        if (text[1] == 'N')
            kind = RT_Nv;
        else if (text[1] == 'C' && text[2] == 'P')
            kind = RT_Cp;
        else if (text[1] == 'F' && text[2] == 'P')
            kind = RT_Fp;
        if (kind != RT_Enum) {
            _type = kind;
            _id = text.substr(4);
            // A leading 'S' means a standard type and overrides any prefix set before.
            if (text[0] == 'S') setPrefix(std::string());
        }
    }
    return true;
}

void TypeId::fromString(const std::string& text) {
    _type = RT_Invalid;
    _scope = 0;
    _progId = ProgId();
    _id.clear();
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return;
    // The prefix must be set first, because fromLonFormatId may replace it with the standard one.
    setPrefix(text.substr(0, slash));
    if (!fromLonFormatId(text.substr(slash + 1)) && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[TypeId::fromString]failed to get type and id from '%s'\n", text.c_str());
}

std::string TypeId::toLonFormatId() const {
    const char* letters = nullptr;
    // The first letter is derived from the scope: id "_temp" of kind RT_Nv is "SNVT_temp" at scope
    // 0 and "UNVT_temp" at scope 3.
    const bool standard = _hasPrefix && getScope() == Scope_0;
    switch (_type) {
    case RT_Nv: letters = standard ? "SNVT" : "UNVT"; break;
    case RT_Cp: letters = standard ? "SCPT" : "UCPT"; break;
    case RT_Fp: letters = standard ? "SFPT" : "UFPT"; break;
    default: return _id;
    }
    return letters + _id;
}

std::string TypeId::toString() const { return getPrefix() + "/" + toLonFormatId(); }

// The standard type "_temp" of kind RT_Nv becomes "#0000000000000000[0].SNVT_temp".
std::string TypeId::toLonFormat() const {
    std::string prefix = getPrefix();
    for (char& c : prefix)
        if (c == '-') c = '[';
    return "#" + prefix + "]." + toLonFormatId();
}

std::string TypeId::stripPrefix(const std::string& text) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[TypeId::stripPrefix] '%s'\n", text.c_str());
    static const char* const prefixes[] = {"SNVT", "UNVT", "SCPT", "UCPT", "SFPT", "UFPT"};
    // A text shorter than four characters simply compares unequal, so substr(4) is never reached
    // for it.
    for (const char* p : prefixes)
        if (text.compare(0, 4, p) == 0) return text.substr(4);
    return text;
}

bool TypeId::isGenericNv() const { return _type == RT_Nv && !_progId.isValid() && _id == GenericNvType; }

bool TypeId::operator==(const TypeId& other) const {
    // The program ids last: they are masked first.
    return _type == other._type && _hasPrefix == other._hasPrefix && _scope == other._scope && _id == other._id &&
           getScopeMaskedProgId() == other.getScopeMaskedProgId();
}

// Orders by the unmasked program id, while operator== masks it. Two ids can thus be equal and
// still be separate keys in a map.
bool TypeId::operator<(const TypeId& other) const {
    if (_type != other._type) return _type < other._type;
    if (_progId != other._progId) return _progId < other._progId;
    if (_scope != other._scope) return _scope < other._scope;
    if (_id != other._id) return _id < other._id;
    return !_hasPrefix && other._hasPrefix;
}

}  // namespace tesk::varkind
