#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "tesk/base/Buffer.h"
#include "tesk/base/Endianess.h"
#include "varkind/DpRef.h"
#include "varkind/TypeId.h"
#include "varkind/Value.h"

namespace tesk::json {
class Value;
}

namespace tesk::varkind {

class AbstractType;
class FpType;
class JsonConverter;
class ResourceFileSet;
class VarType;

// The interface of the LON type library: finds types by id, full REST id or index in the
// resource files of a program-id prefix (loading them on first use), converts type ids to
// and from their REST form, holds the conversion options and converts raw values to JSON
// and back. Everything it returns stays owned by the manager. Not thread-safe: one thread
// at a time uses one manager. Nothing here throws.
class TypeManager {
public:
    // Bits of the union mode, addressed by number.
    enum UnionModeBit : int32_t {
        UMB_UnionHex = 0,      // unions as hex text (see isUnionJsonToRawHex, isUnionRawToRawHex)
        UMB_UnionObject = 1,   // raw to JSON shows every member despite bit 0
        UMB_SelectedField = 2, // JSON to raw writes only the field the discriminator selects
        UMB_SeveralMembers = 3 // the short forms allow several members of one union
    };

    static const std::string restTypePrefix;      // "/~/type/"
    static const std::string restTypeGenericDp;   // "/~/type/schema/fragment/dp"

    // driverType may be null.
    explicit TypeManager(const char* driverType = nullptr);
    // A copy takes the options and folders; it reads its own file sets.
    TypeManager(const TypeManager& other);
    TypeManager& operator=(const TypeManager& other);
    ~TypeManager();

    void setBaseDir(const std::string& dir) { _baseDir = dir; }
    const std::string& getBaseDir() const { return _baseDir; }
    void setDriverType(const std::string& type) {
        _driverType = type;
        forgetTexts();
    }
    const std::string& getDriverType() const { return _driverType; }

    void setNetworkEndianess(base::Endianess e) { _networkEndianess = e; }
    base::Endianess getNetworkEndianess() const { return _networkEndianess; }
    void setUseDynamicArrays(bool on) { _useDynamicArrays = on; }
    bool getUseDynamicArrays() const { return _useDynamicArrays; }
    void showWarnings(bool on) { _showWarnings = on; }
    bool isShowWarnings() const { return _showWarnings; }
    void setAllowMissingFields(bool on) { _allowMissingFields = on; }
    bool isAllowMissingFields() const { return _allowMissingFields; }
    void setAllowUndefinedFields(bool on) { _allowUndefinedFields = on; }
    bool isAllowUndefinedFields() const { return _allowUndefinedFields; }
    void setAllowCuttingToMinMax(bool on) { _allowCuttingToMinMax = on; }
    bool isAllowCuttingToMinMax() const { return _allowCuttingToMinMax; }
    void setSupportInvalidKeyword(bool on) { _supportInvalidKeyword = on; }
    bool isSupportInvalidKeyword() const { return _supportInvalidKeyword; }
    void setUnionModeBits(int32_t bits) { _unionModeBits = bits; }
    int32_t getUnionModeBits() const { return _unionModeBits; }
    void setUnionModeBit(int32_t bit);
    void clearUnionModeBit(int32_t bit);
    bool hasUnionModeBit(int32_t bit) const;
    // Bit 0 set, bit 2 clear.
    bool isUnionJsonToRawHex() const { return (_unionModeBits & 5) == 1; }
    // Bit 0 set, bit 1 clear.
    bool isUnionRawToRawHex() const { return (_unionModeBits & 3) == 1; }

    // The file set of a prefix, made (with its folder located below the base folder) on
    // first use.
    ResourceFileSet* getResourceFileSet(const std::string& prefix);

    const AbstractType* getType(const TypeId& typeId);
    const AbstractType* getType(const std::string& fullTypeId);
    const AbstractType* getTypeByIndex(const std::string& prefix, ResourceType type, int32_t index);
    TypeId getTypeIdByIndex(const std::string& prefix, ResourceType type, int32_t index);
    const VarType* getVarType(const TypeId& typeId);
    const VarType* getVarType(const std::string& fullTypeId);
    const VarType* getVarTypeByIndex(const std::string& prefix, ResourceType type, int32_t index);
    const FpType* getFpType(const TypeId& typeId);
    const FpType* getFpType(const std::string& fullTypeId);
    const FpType* getFpTypeByIndex(const std::string& prefix, int32_t index);

    // The profile with the key for a device prefix, widening the scope step by step (and
    // treating program-id formats 8 and 9 alike); None when there is none.
    TypeId searchFpType(const std::string& prefix, int32_t key);
    // Member reference index of the kind in the profile of the key (or its base profile).
    const DpRef* searchDpRef(const std::string& prefix, DpRef::DpType kind, int32_t key, int32_t memberIndex,
                             bool useBase);
    TypeId searchVarType(const std::string& prefix, DpRef::DpType kind, int32_t key, int32_t memberIndex, bool flag);

    // "/~/type/" + ("fb/" | "value/" | "dp/") + driver type + "/" + string form.
    std::string toFullTypeId(const TypeId& typeId, bool valueType) const;
    TypeId toTypeId(const std::string& text) const;
    // Whether the text is one of the seven basic full ids.
    static bool isBasicTypeId(const std::string& fullTypeId);

    // JSON to raw bytes of the type (buffer replaced); false when the type or the value does
    // not fit.
    [[nodiscard]] bool jsonToRaw(const TypeId& typeId, const json::Value& value, base::Buffer& buffer,
                                 base::Endianess endianess, bool allowSeveralUnionMembers);
    // Raw bytes to JSON; exceptions (when given) receives the out-of-range fields.
    [[nodiscard]] bool rawToJson(const TypeId& typeId, const base::Buffer& buffer, json::Value& value,
                                 base::Endianess endianess, bool allowSeveralUnionMembers,
                                 json::Value* exceptions = nullptr);
    // The same with networkEndianess and union mode bit 3.
    [[nodiscard]] bool jsonToRaw(const TypeId& typeId, const json::Value& value, base::Buffer& buffer);
    [[nodiscard]] bool rawToJson(const TypeId& typeId, const base::Buffer& buffer, json::Value& value,
                                 json::Value* exceptions = nullptr);
    // The same for the full type id text of a datapoint's value type, read as toTypeId reads
    // it. Datapoints convert with the same few texts again and again: texts read are kept with
    // their types.
    [[nodiscard]] bool jsonToRaw(const std::string& fullTypeId, const json::Value& value, base::Buffer& buffer);
    [[nodiscard]] bool rawToJson(const std::string& fullTypeId, const base::Buffer& buffer, json::Value& value,
                                 json::Value* exceptions = nullptr);

    // A value view over buffer for the type; the buffer must outlive it.
    Value accessValue(base::Endianess endianess, const TypeId& typeId, base::Buffer& buffer);

private:
    friend class JsonConverter;
    class ConverterLease;
    const VarType* findVarType(const TypeId& typeId);
    // toTypeId; quiet tells whether reading the text logged nothing (whatever the level).
    TypeId readTypeId(const std::string& text, bool& quiet) const;
    // toTypeId of the text (in scratch, or the kept one for a text read before) and, unless it
    // is a basic type, findVarType of it in type.
    const TypeId& textToTypeId(const std::string& fullTypeId, TypeId& scratch, const VarType*& type);
    bool jsonToRawFor(const VarType* type, const json::Value& value, base::Buffer& buffer, base::Endianess endianess,
                      bool allowSeveralUnionMembers);
    bool rawToJsonFor(const VarType* type, const base::Buffer& buffer, json::Value& value, base::Endianess endianess,
                      bool allowSeveralUnionMembers, json::Value* exceptions);
    bool convert(base::Endianess endianess, const TypeId& typeId, base::Buffer& buffer, bool toHost);
    ResourceFileSet* newFileSet(const std::string& prefix) const;
    // Looks the key up in the profile group of the candidate's file set; sets the candidate's
    // id on success.
    bool tryFpCandidate(TypeId& candidate, int32_t key);
    void deleteFileSets();
    void forgetTexts();
    void copySettings(const TypeManager& other);

    static void initializeBasicTypes();
    static void releaseBasicTypes();

    std::map<std::string, ResourceFileSet*> _fileSets;
    // The type found last: a datapoint converts the same type again and again. Types live as
    // long as their file set, so only deleting the sets clears it.
    TypeId _lastTypeId;
    const VarType* _lastVarType = nullptr;
    // Full type id texts read, with their ids, kept only where reading them again would log
    // nothing, and their variable types (null until found) as long as the file sets live.
    struct TextEntry {
        TypeId id;
        const VarType* type = nullptr;
    };
    static constexpr size_t kMaxTexts = 1024;
    std::unordered_map<std::string, TextEntry> _texts;
    // The entry used last: a datapoint converts the same text again and again.
    std::unordered_map<std::string, TextEntry>::value_type* _lastText = nullptr;
    // Kept between conversions for the memory of its stacks; a conversion that starts while
    // another runs makes its own.
    std::unique_ptr<JsonConverter> _converter;
    bool _converterBusy = false;
    // The type whose size a conversion counted last, when the count was within the limit and
    // met nothing it logs, and that size in bytes: counting it again gives the same.
    const VarType* _sizedType = nullptr;
    uint32_t _sizedBytes = 0;
    // Whether that type is a structure of single numbers (see JsonConverter).
    bool _sizedFlat = false;
    std::string _baseDir;
    std::string _driverType;
    base::Endianess _networkEndianess = base::BigEndian;
    bool _useDynamicArrays = false;
    bool _showWarnings = true;
    bool _allowMissingFields = false;
    bool _allowUndefinedFields = false;
    bool _allowCuttingToMinMax = true;
    bool _supportInvalidKeyword = false;
    int32_t _unionModeBits = 0;

    // The process's basic types, built by the first manager and freed by the last.
    static std::map<std::string, TypeId> _basicTypes;
    static std::map<TypeId, VarType*> _basicVars;
    static int _managerCount;
};

}  // namespace tesk::varkind
