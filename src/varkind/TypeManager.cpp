/*
 * Finds types by name, index or key and converts values between JSON and raw bytes with them. A
 * text is read into a TypeId, whose prefix selects a file set, created when first needed; the set
 * supplies the group of the kind and the group the type. Basic types bypass the file sets: they
 * live in static tables shared by all managers and filled by the first one. The remaining state
 * belongs to one manager and is used without a lock, including caches that point into the file
 * sets and so have to be cleared with them.
 */
#include "varkind/TypeManager.h"

#include <mutex>

#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"
#include "varkind/BaseConverter.h"
#include "varkind/BasicType.h"
#include "varkind/FpType.h"
#include "varkind/JsonConverter.h"
#include "varkind/ResourceFileSet.h"
#include "varkind/ResourceGroup.h"
#include "varkind/ResourceGroupFp.h"
#include "varkind/VarType.h"

namespace tesk::varkind {

using tesk::base::Buffer;
using tesk::base::Logger;

const std::string TypeManager::restTypePrefix = "/~/type/";
const std::string TypeManager::restTypeGenericDp = "/~/type/schema/fragment/dp";

// _basicTypes leads from the text to the id and _basicVars from the id to the object, which it
// owns. _managerCount decides when both are filled and emptied.
std::map<std::string, TypeId> TypeManager::_basicTypes;
std::map<TypeId, VarType*> TypeManager::_basicVars;
int TypeManager::_managerCount = 0;

namespace {

// Guards the count and the filling and emptying of both tables. Lookups take no lock: a living
// manager keeps the count above zero, and the tables do not change until it returns to zero.
std::mutex& basicTableMutex() {
    static std::mutex m;
    return m;
}

// The order is fixed: initializeBasicTypes pairs each position with a C++ type, so a moved entry
// would get the wrong one.
const char* const kBasicIds[] = {"/~/type/value/int16",  "/~/type/value/uint16", "/~/type/value/int32",
                                 "/~/type/value/uint32", "/~/type/value/int64",  "/~/type/value/float",
                                 "/~/type/value/double"};

}  // namespace

TypeManager::TypeManager(const char* driverType) {
    if (driverType) _driverType = driverType;
    std::lock_guard<std::mutex> lock(basicTableMutex());
    if (_managerCount++ == 0) initializeBasicTypes();
}

// Takes over the settings only. File sets and caches stay with the other manager, which owns them,
// and this one loads its own when asked.
TypeManager::TypeManager(const TypeManager& other) {
    copySettings(other);
    std::lock_guard<std::mutex> lock(basicTableMutex());
    if (_managerCount++ == 0) initializeBasicTypes();
}

// Drops the loaded types, since they were read under the old settings; type pointers obtained from
// this manager before end here. Without the self test, assigning a manager to itself would throw
// its types away. The count stays, as no manager is added.
TypeManager& TypeManager::operator=(const TypeManager& other) {
    if (this == &other) return *this;
    deleteFileSets();
    copySettings(other);
    return *this;
}

TypeManager::~TypeManager() {
    deleteFileSets();
    std::lock_guard<std::mutex> lock(basicTableMutex());
    if (--_managerCount == 0) releaseBasicTypes();
}

// The one list of settings for both kinds of copying: a setting not named here is lost in a copy.
void TypeManager::copySettings(const TypeManager& other) {
    _baseDir = other._baseDir;
    _driverType = other._driverType;
    _networkEndianess = other._networkEndianess;
    _useDynamicArrays = other._useDynamicArrays;
    _showWarnings = other._showWarnings;
    _allowMissingFields = other._allowMissingFields;
    _allowUndefinedFields = other._allowUndefinedFields;
    _allowCuttingToMinMax = other._allowCuttingToMinMax;
    _supportInvalidKeyword = other._supportInvalidKeyword;
    _unionModeBits = other._unionModeBits;
}

// Clears the cached pointers together with the sets, because the types they point at are deleted
// with their sets.
void TypeManager::deleteFileSets() {
    _lastVarType = nullptr;
    _sizedType = nullptr;
    forgetTexts();
    _lastTypeId = TypeId();
    for (auto& entry : _fileSets) delete entry.second;
    _fileSets.clear();
}

void TypeManager::forgetTexts() {
    // _lastText points at an element of _texts and must not outlive it.
    _lastText = nullptr;
    _texts.clear();
}

void TypeManager::initializeBasicTypes() {
    auto addBasic = [](const char* id, VarType* var) {
        // The empty prefix gives basic ids the standard prefix, so they need no program id of
        // their own.
        TypeId typeId(RT_Basic, id, std::string());
        var->typeId = typeId;
        _basicTypes[id] = typeId;
        _basicVars[typeId] = var;
    };
    addBasic(kBasicIds[0], new BasicType<int16_t>());
    addBasic(kBasicIds[1], new BasicType<uint16_t>());
    addBasic(kBasicIds[2], new BasicType<int32_t>());
    addBasic(kBasicIds[3], new BasicType<uint32_t>());
    addBasic(kBasicIds[4], new BasicType<int64_t>());
    addBasic(kBasicIds[5], new BasicType<float>());
    addBasic(kBasicIds[6], new BasicType<double>());
}

void TypeManager::releaseBasicTypes() {
    for (auto& entry : _basicVars) delete entry.second;
    _basicVars.clear();
    _basicTypes.clear();
}

// Compares with the constant list and not with the tables, so the answer does not depend on their
// being filled.
bool TypeManager::isBasicTypeId(const std::string& fullTypeId) {
    for (const char* id : kBasicIds)
        if (fullTypeId == id) return true;
    return false;
}

// Bits 0 to 30 are accepted and others ignored; shifting by 31 would reach the sign bit of the
// integer. hasUnionModeBit uses the same range and answers false outside it.
void TypeManager::setUnionModeBit(int32_t bit) {
    if (bit >= 0 && bit < 31) _unionModeBits |= (1 << bit);
}

void TypeManager::clearUnionModeBit(int32_t bit) {
    if (bit >= 0 && bit < 31) _unionModeBits &= ~(1 << bit);
}

bool TypeManager::hasUnionModeBit(int32_t bit) const { return bit >= 0 && bit < 31 && (_unionModeBits & (1 << bit)) != 0; }

// Only builds the set; the caller decides whether to keep it in _fileSets or delete it.
ResourceFileSet* TypeManager::newFileSet(const std::string& prefix) const {
    // An empty base folder means the default one, for the search as for the reading.
    std::string base = _baseDir;
    if (base.empty()) base = ResourceFileSet::defaultBaseDir;
    const std::string folder = ResourceFileSet::locateFolder(base, prefix);
    return new ResourceFileSet(const_cast<TypeManager*>(this), folder.c_str(), prefix);
}

// The set is kept even if its folder has no readable files; a later getGroup on it then tries to
// read again.
ResourceFileSet* TypeManager::getResourceFileSet(const std::string& prefix) {
    auto it = _fileSets.find(prefix);
    if (it != _fileSets.end()) return it->second;
    ResourceFileSet* set = newFileSet(prefix);
    _fileSets[prefix] = set;
    return set;
}

const AbstractType* TypeManager::getType(const TypeId& typeId) {
    if (!typeId) return nullptr;
    if (typeId.getType() == RT_Basic) {
        auto it = _basicVars.find(typeId);
        return it == _basicVars.end() ? nullptr : it->second;
    }
    // getPrefix supplies the map key in masked form, so ids that differ only in ignored bits share
    // one file set and its loaded types. The empty prefix becomes "0000000000000000-0".
    ResourceFileSet* set = getResourceFileSet(typeId.getPrefix());
    ResourceGroup* group = set->getGroup(typeId.getType(), _showWarnings);
    if (!group) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[TypeManager::getType] no resource-group '%s' in file-set '%s'\n",
                          resourceTypeName(typeId.getType()).c_str(), set->getFolder().c_str());
        return nullptr;
    }
    return group->getById(typeId.getId());
}

const AbstractType* TypeManager::getType(const std::string& fullTypeId) {
    auto it = _basicTypes.find(fullTypeId);
    if (it != _basicTypes.end()) return getType(it->second);
    const TypeId typeId = toTypeId(fullTypeId);
    return typeId ? getType(typeId) : nullptr;
}

const AbstractType* TypeManager::getTypeByIndex(const std::string& prefix, ResourceType type, int32_t index) {
    if (type == RT_Invalid) return nullptr;
    // This id serves only to bring the prefix into the form used as key. RT_Basic passes the test
    // above but has no group, so it ends in null.
    const TypeId normalised(type, std::string(), prefix);
    ResourceFileSet* set = getResourceFileSet(normalised.getPrefix());
    ResourceGroup* group = set->getGroup(type, false);
    if (!group) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[TypeManager::getTypeByIndex] no resource-group '%s' in file-set '%s'\n",
                          resourceTypeName(type).c_str(), set->getFolder().c_str());
        return nullptr;
    }
    return group->getByIndex(index);
}

TypeId TypeManager::getTypeIdByIndex(const std::string& prefix, ResourceType type, int32_t index) {
    const AbstractType* found = getTypeByIndex(prefix, type, index);
    if (!found) return TypeId::None;
    // Carries the prefix as the caller wrote it, not the masked form under which the type was
    // found.
    return TypeId(type, found->typeId.getId(), prefix);
}

// Remembers the last type found, so repeated conversions of one type skip the file set and group
// lookups. Failures are not remembered, and a type missing now can be found later. Basic types are
// answered first and leave the remembered one in place.
const VarType* TypeManager::findVarType(const TypeId& typeId) {
    if (typeId.getType() == RT_Basic) {
        auto it = _basicVars.find(typeId);
        return it == _basicVars.end() ? nullptr : it->second;
    }
    if (_lastVarType && _lastTypeId == typeId) return _lastVarType;
    // The cast also turns away enumerations and profiles, which are types without being a VarType.
    const VarType* found = dynamic_cast<const VarType*>(getType(typeId));
    if (found) {
        _lastTypeId = typeId;
        _lastVarType = found;
    }
    return found;
}

const VarType* TypeManager::getVarType(const TypeId& typeId) { return findVarType(typeId); }

const VarType* TypeManager::getVarType(const std::string& fullTypeId) {
    return dynamic_cast<const VarType*>(getType(fullTypeId));
}

const VarType* TypeManager::getVarTypeByIndex(const std::string& prefix, ResourceType type, int32_t index) {
    return dynamic_cast<const VarType*>(getTypeByIndex(prefix, type, index));
}

const FpType* TypeManager::getFpType(const TypeId& typeId) { return dynamic_cast<const FpType*>(getType(typeId)); }

const FpType* TypeManager::getFpType(const std::string& fullTypeId) {
    return dynamic_cast<const FpType*>(getType(fullTypeId));
}

const FpType* TypeManager::getFpTypeByIndex(const std::string& prefix, int32_t index) {
    return dynamic_cast<const FpType*>(getTypeByIndex(prefix, RT_Fp, index));
}

// Looks for a profile key in the file set of one candidate prefix. Only a hit changes the
// candidate, which then receives the profile's id.
bool TypeManager::tryFpCandidate(TypeId& candidate, int32_t key) {
    const std::string prefix = candidate.getPrefix();
    auto it = _fileSets.find(prefix);
    ResourceFileSet* set = it != _fileSets.end() ? it->second : nullptr;
    bool fresh = false;
    if (!set) {
        set = newFileSet(prefix);
        fresh = true;
    }
    ResourceGroup* group = set->getGroup(RT_Fp, false);
    // A set created for this attempt is kept only if its "fps" file could be read. Otherwise a
    // search through several scopes would leave a useless set behind for each one. A set that was
    // already registered stays, as its other groups may be in use.
    if (fresh) {
        if (!group) {
            delete set;
            return false;
        }
        _fileSets[prefix] = set;
    }
    if (!group) return false;
    // makeGroup creates a ResourceGroupFp for RT_Fp, which makes this cast valid.
    const FpType* profile = static_cast<ResourceGroupFp*>(group)->getByKey(key);
    if (!profile) return false;
    candidate.setId(profile->typeId.getId());
    return true;
}

// Searches from the given scope down to 0 and returns the first profile with the key; the result
// carries the scope at which it was found. A prefix has 18 characters (16 digits, a dash and the
// scope) or is empty, in which case only the standard profiles are searched.
TypeId TypeManager::searchFpType(const std::string& prefix, int32_t key) {
    if (!prefix.empty() && prefix.size() != 18) return TypeId::None;
    TypeId given(RT_Fp, std::string(), prefix);
    if (prefix.empty()) return tryFpCandidate(given, key) ? given : TypeId::None;
    std::string swappedText = prefix;
    if (swappedText[0] == '8')
        swappedText[0] = '9';
    else if (swappedText[0] == '9')
        swappedText[0] = '8';
    TypeId swapped(RT_Fp, std::string(), swappedText);
    // For "9...-3" the order is "8..." at scope 3, "9..." at 3, then both at 2, and so on. The
    // twin goes first at each scope. When the two compare equal under their masks, that round
    // tries only the given one. An invalid scope cannot be lowered, so the loop ends after one
    // round.
    for (;;) {
        if (!(swapped == given)) {
            if (tryFpCandidate(swapped, key)) return swapped;
            swapped.lowerScope();
        }
        if (tryFpCandidate(given, key)) return given;
        if (!given.lowerScope()) return TypeId::None;
    }
}

const DpRef* TypeManager::searchDpRef(const std::string& prefix, DpRef::DpType kind, int32_t key, int32_t memberIndex,
                                      bool useBase) {
    // Member indexes start at 1 and keys at 0. The index test also makes the later conversion to
    // unsigned harmless.
    if ((!prefix.empty() && prefix.size() != 18) || key < 0 || memberIndex < 1) return nullptr;
    const TypeId found = searchFpType(prefix, key);
    if (!found) return nullptr;
    const FpType* profile = getFpType(found);
    // With useBase the base profile replaces the found one; a profile without a base then gives
    // null and not its own reference.
    if (profile && useBase) profile = profile->hasBase() ? getFpType(profile->getBase()) : nullptr;
    if (!profile) return nullptr;
    return profile->getDpRefByIndex(kind, static_cast<unsigned int>(memberIndex));
}

TypeId TypeManager::searchVarType(const std::string& prefix, DpRef::DpType kind, int32_t key, int32_t memberIndex,
                                  bool) {
    const DpRef* ref = searchDpRef(prefix, kind, key, memberIndex, false);
    return ref ? ref->typeId : TypeId::None;
}

// With driver type "d", the standard "_temp" of kind RT_Nv becomes
// "/~/type/dp/d/0000000000000000-0/SNVT_temp", or ".../value/d/..." as a value type. Profiles use
// "fb/" in both cases. Basic types give the empty text, and the generic type has one fixed text
// for data points and none for values.
std::string TypeManager::toFullTypeId(const TypeId& typeId, bool valueType) const {
    if (!typeId || typeId.getType() == RT_Basic) return std::string();
    if (typeId.isGenericNv()) return valueType ? std::string() : restTypeGenericDp;
    std::string text = restTypePrefix;
    text += typeId.getType() == RT_Fp ? "fb/" : valueType ? "value/" : "dp/";
    text += _driverType;
    text += "/";
    text += typeId.toString();
    return text;
}

TypeId TypeManager::toTypeId(const std::string& text) const {
    bool quiet;
    return readTypeId(text, quiet);
}

// Sets quiet when reading the text logged nothing. textToTypeId caches only such texts, since a
// cached text is not read again and its message would appear just once.
TypeId TypeManager::readTypeId(const std::string& text, bool& quiet) const {
    quiet = false;
    // Basic ids have to be tried first: "/~/type/value/int16" starts like a full id but has no
    // driver part, and the code below would reject it.
    auto basic = _basicTypes.find(text);
    if (basic != _basicTypes.end()) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[TypeManager::toTypeId] is base type \n");
        return basic->second;
    }
    quiet = true;
    // The generic NV type's full id reads back as the generic type.
    if (text == restTypeGenericDp) return TypeId(RT_Nv, TypeId::GenericNvType, std::string());
    TypeId result;
    if (text.compare(0, restTypePrefix.size(), restTypePrefix) == 0) {
        // In "/~/type/dp/d/P/SNVT_x" kindEnd is the slash after "dp" and driverEnd the one after
        // "d"; "P/SNVT_x" goes to fromString. The kind part itself is not compared with the type
        // that is read.
        const size_t kindEnd = text.find('/', restTypePrefix.size());
        const size_t driverEnd = kindEnd == std::string::npos ? std::string::npos : text.find('/', kindEnd + 1);
        if (driverEnd == std::string::npos || driverEnd + 1 >= text.size()) {
            quiet = false;
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[TypeManager::toTypeId] wrong typeId '%s'\n", text.c_str());
            return TypeId::None;
        }
        // A foreign driver is only traced, and the type is read all the same.
        if (text.compare(kindEnd + 1, driverEnd - kindEnd - 1, _driverType) != 0) {
            quiet = false;
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[TypeManager::toTypeId] probably wrong driver in type '%s'\n", text.c_str());
        }
        result.fromString(text.substr(driverEnd + 1));
    } else {
        result.fromString(text);
    }
    // Only a text without a type in it logs while it is read.
    if (!result) quiet = false;
    return result;
}

// Returns the id either from the cache or in the caller's scratch object, so the reference is
// valid only while scratch lives and the cache is not cleared. For a basic type the type pointer
// stays null, and callers must look at the kind before taking null as unknown.
const TypeId& TypeManager::textToTypeId(const std::string& fullTypeId, TypeId& scratch, const VarType*& type) {
    // The last text is compared first, which spares the map search when one data point is
    // converted repeatedly.
    auto* entry = _lastText && _lastText->first == fullTypeId ? _lastText : nullptr;
    if (!entry) {
        auto it = _texts.find(fullTypeId);
        if (it != _texts.end()) entry = _lastText = &*it;
    }
    if (entry) {
        // An entry may have been cached with its type not found; each use tries again until it is.
        if (!entry->second.type) entry->second.type = findVarType(entry->second.id);
        type = entry->second.type;
        return entry->second.id;
    }
    bool quiet;
    scratch = readTypeId(fullTypeId, quiet);
    type = nullptr;
    if (scratch.getType() == RT_Basic) return scratch;
    type = findVarType(scratch);
    if (quiet) {
        // A full cache is emptied as a whole, which bounds its size without tracking the age of
        // entries. This must come before the new entry, which would otherwise be lost at once.
        if (_texts.size() >= kMaxTexts) forgetTexts();
        _lastText = &*_texts.emplace(fullTypeId, TextEntry{scratch, type}).first;
    }
    return scratch;
}

// The manager's own converter, or a fresh one while that is in use further up the stack.
class TypeManager::ConverterLease {
public:
    // Whether the shared converter is free is settled before the body runs, and the destructor
    // relies on that answer. A nested conversion thus gets its own converter and leaves the state
    // of the outer one alone.
    ConverterLease(TypeManager& manager, const VarType* type, base::Endianess endianess, bool allowSeveral)
        : _manager(manager), _shared(!manager._converterBusy) {
        if (_shared) {
            if (!manager._converter)
                manager._converter = std::make_unique<JsonConverter>(&manager, type, endianess, allowSeveral);
            else
                manager._converter->reset(&manager, type, endianess, allowSeveral);
            // Marked busy only after creation or reset has succeeded: if either throws, the
            // destructor does not run and the mark would stay for good.
            manager._converterBusy = true;
            _used = manager._converter.get();
        } else {
            _own = std::make_unique<JsonConverter>(&manager, type, endianess, allowSeveral);
            _used = _own.get();
        }
    }
    ~ConverterLease() {
        // A nested lease must not clear the mark, as the outer conversion is still using the
        // shared converter.
        if (_shared) _manager._converterBusy = false;
    }
    ConverterLease(const ConverterLease&) = delete;
    ConverterLease& operator=(const ConverterLease&) = delete;
    JsonConverter& converter() { return *_used; }

private:
    TypeManager& _manager;
    const bool _shared;
    std::unique_ptr<JsonConverter> _own;
    JsonConverter* _used = nullptr;
};

// Basic types are converted by functions looked up by id, without a converter lease; an id missing
// from that table gives false.
bool TypeManager::jsonToRaw(const TypeId& typeId, const json::Value& value, Buffer& buffer, base::Endianess endianess,
                            bool allowSeveralUnionMembers) {
    if (typeId.getType() == RT_Basic) {
        const auto& converters = BaseConverter::jsonToRawConverters();
        auto it = converters.find(typeId.getId());
        return it != converters.end() && it->second(value, buffer, endianess);
    }
    return jsonToRawFor(findVarType(typeId), value, buffer, endianess, allowSeveralUnionMembers);
}

bool TypeManager::jsonToRawFor(const VarType* type, const json::Value& value, Buffer& buffer,
                               base::Endianess endianess, bool allowSeveralUnionMembers) {
    if (!type) return false;
    // The lease is a local object, so the converter is released on every way out, including an
    // exception.
    ConverterLease lease(*this, type, endianess, allowSeveralUnionMembers);
    return lease.converter().convertToRaw(value, buffer);
}

// For a basic type the exceptions value is not passed on and stays as the caller left it.
bool TypeManager::rawToJson(const TypeId& typeId, const Buffer& buffer, json::Value& value, base::Endianess endianess,
                            bool allowSeveralUnionMembers, json::Value* exceptions) {
    if (typeId.getType() == RT_Basic) {
        const auto& converters = BaseConverter::rawToJsonConverters();
        auto it = converters.find(typeId.getId());
        return it != converters.end() && it->second(buffer, value, endianess);
    }
    return rawToJsonFor(findVarType(typeId), buffer, value, endianess, allowSeveralUnionMembers, exceptions);
}

bool TypeManager::rawToJsonFor(const VarType* type, const Buffer& buffer, json::Value& value,
                               base::Endianess endianess, bool allowSeveralUnionMembers, json::Value* exceptions) {
    if (!type) return false;
    ConverterLease lease(*this, type, endianess, allowSeveralUnionMembers);
    return lease.converter().convertToJson(buffer, value, exceptions);
}

// Fills in byte order and union mode from the manager's settings.
bool TypeManager::jsonToRaw(const TypeId& typeId, const json::Value& value, Buffer& buffer) {
    return jsonToRaw(typeId, value, buffer, _networkEndianess, hasUnionModeBit(UMB_SeveralMembers));
}

bool TypeManager::rawToJson(const TypeId& typeId, const Buffer& buffer, json::Value& value, json::Value* exceptions) {
    return rawToJson(typeId, buffer, value, _networkEndianess, hasUnionModeBit(UMB_SeveralMembers), exceptions);
}

bool TypeManager::jsonToRaw(const std::string& fullTypeId, const json::Value& value, Buffer& buffer) {
    TypeId scratch;
    const VarType* type;
    const TypeId& typeId = textToTypeId(fullTypeId, scratch, type);
    if (typeId.getType() == RT_Basic) return jsonToRaw(typeId, value, buffer);
    // Uses the type already found by textToTypeId, so a cached text leads to the conversion
    // without another lookup.
    return jsonToRawFor(type, value, buffer, _networkEndianess, hasUnionModeBit(UMB_SeveralMembers));
}

bool TypeManager::rawToJson(const std::string& fullTypeId, const Buffer& buffer, json::Value& value,
                            json::Value* exceptions) {
    TypeId scratch;
    const VarType* type;
    const TypeId& typeId = textToTypeId(fullTypeId, scratch, type);
    if (typeId.getType() == RT_Basic) return rawToJson(typeId, buffer, value, exceptions);
    return rawToJsonFor(type, buffer, value, _networkEndianess, hasUnionModeBit(UMB_SeveralMembers), exceptions);
}

Value TypeManager::accessValue(base::Endianess endianess, const TypeId& typeId, Buffer& buffer) {
    // An unknown type is handed to Value as a null pointer; there is no separate failure result
    // here.
    return Value(this, findVarType(typeId), &buffer, endianess);
}

bool TypeManager::convert(base::Endianess endianess, const TypeId& typeId, Buffer& buffer, bool) {
    const VarType* type = findVarType(typeId);
    // An unknown type gives false before the buffer is touched.
    return type && type->convertPacket(this, endianess, buffer);
}

}  // namespace tesk::varkind
