#pragma once
#include <cstdint>
#include <string>

#include "tesk/json/Value.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TSchema.h"
#include "tesk/schema/fragment/Forward.h"
#include "tesk/schema/fragment/dp/Category.h"
#include "tesk/schema/fragment/tagContent/Tag.h"

namespace tesk::schema::fragment::dp {

// The general part of every datapoint configuration: type texts, texts for people, tags,
// forwards, default value, kv texts. It also holds the one flag word of the whole
// configuration tree: the boolean values and the presence flags of the optional scalars of
// every level live there, so assign copies and equals compares them all at once.
class Cfg : public TSchema<Cfg> {
public:
    using ForwardMap = base::TJsonMap<Forward>;
    using KvMap = base::TJsonMap<std::string>;

    // Bit numbers of the flag word, from bit 0 upward.
    enum FlagBit : uint32_t {
        F_HiddenValue = 0,
        F_HiddenPresent,
        F_IsArrayValue,
        F_IsArrayPresent,
        F_CategoryPresent,
        F_FactorPresent,
        F_OffsetPresent,
        F_PollRatePresent,
        F_EventPresent,
        F_ReadOnlyValue,
        F_ReadOnlyPresent,
        F_UseAuthenticationValue,
        F_UseAuthenticationPresent,
        F_IsPolledValue,
        F_IsPolledPresent,
        F_PropagationHeartbeatPresent,
        F_PropagationThrottlePresent,
        F_MaxRcvTimePresent,
        F_PropagationThresholdPresent,
        F_DpPersistentPresent,
        F_ConstantPresent,
        F_DeviceSpecificPresent,
        F_ManufacturerOnlyPresent,
        F_DisableFbPresent,
        F_OfflineDevicePresent,
        F_RequireResetPresent
    };

    Cfg() = default;
    Cfg(const Cfg&) = default;
    ~Cfg() override;
    Cfg& operator=(const Cfg& other) {
        assign(other);
        return *this;
    }

    // "value" 1, "meter" 2, "load" 3, "other" 5; every other text CATEGORY_None.
    static Category toCategory(const std::string& text);
    // The empty text for a value outside the table.
    static const std::string& toString(Category category);

    // The flag word as it is stored.
    uint32_t getFlagWord() const { return _flags; }

    const std::string& getType() const { return _type; }
    void setType(const std::string& type) { _type = type; }
    void clearType() { _type.clear(); }

    const std::string& getValueType() const { return _valueType; }
    void setValueType(const std::string& valueType) { _valueType = valueType; }
    void clearValueType() { _valueType.clear(); }

    // Optional texts: get gives the text or null (this configuration keeps it).
    bool hasLabel() const { return _label.has(); }
    const std::string* getLabel() const { return _label.get(); }
    void setLabel(const std::string& text) { _label.set(text); }
    void clearLabel() { _label.clear(); }

    bool hasEid() const { return _eid.has(); }
    const std::string* getEid() const { return _eid.get(); }
    void setEid(const std::string& text) { _eid.set(text); }
    void clearEid() { _eid.clear(); }

    bool hasDescription() const { return _description.has(); }
    const std::string* getDescription() const { return _description.get(); }
    void setDescription(const std::string& text) { _description.set(text); }
    void clearDescription() { _description.clear(); }

    tagContent::Tag& getTag() { return _tag; }
    const tagContent::Tag& getTag() const { return _tag; }

    bool hasHidden() const { return flag(F_HiddenPresent); }
    bool getHidden() const { return flag(F_HiddenValue); }
    void setHidden(bool hidden) { setFlagged(F_HiddenValue, F_HiddenPresent, hidden); }
    void clearHidden() { clearFlagged(F_HiddenValue, F_HiddenPresent); }

    // Source path ("/dat", "/dat/value") -> its forwards.
    ForwardMap& getForward() { return _forward; }
    const ForwardMap& getForward() const { return _forward; }

    bool hasUnit() const { return _unit.has(); }
    const std::string* getUnit() const { return _unit.get(); }
    void setUnit(const std::string& text) { _unit.set(text); }
    void clearUnit() { _unit.clear(); }

    json::Value& getDefault() { return _default; }
    const json::Value& getDefault() const { return _default; }
    void setDefault(const json::Value& value) { _default = value; }
    void clearDefault() { _default.clear(); }

    bool hasIsArray() const { return flag(F_IsArrayPresent); }
    bool getIsArray() const { return flag(F_IsArrayValue); }
    void setIsArray(bool isArray) { setFlagged(F_IsArrayValue, F_IsArrayPresent, isArray); }
    void clearIsArray() { clearFlagged(F_IsArrayValue, F_IsArrayPresent); }

    const std::string& getLastUpdate() const { return _lastUpdate; }
    void setLastUpdate(const std::string& lastUpdate) { _lastUpdate = lastUpdate; }
    void clearLastUpdate() { _lastUpdate.clear(); }

    bool hasCategory() const { return flag(F_CategoryPresent); }
    // The stored value, whatever the presence flag.
    Category getCategory() const { return _category; }
    void setCategory(Category category) {
        _category = category;
        setFlag(F_CategoryPresent, true);
    }
    void clearCategory() {
        _category = CATEGORY_None;
        setFlag(F_CategoryPresent, false);
    }

    bool hasKv() const { return _kv.has(); }
    // The kv texts or null; this configuration keeps them.
    KvMap* getKv() { return _kv.get(); }
    const KvMap* getKv() const { return _kv.get(); }
    // Stores a copy.
    void setKv(const KvMap& kv) { _kv.set(kv); }
    // The kv texts, made empty when there are none.
    KvMap& addKv() { return _kv.add(); }
    void clearKv() { _kv.clear(); }

protected:
    bool flag(FlagBit bit) const { return (_flags >> bit) & 1u; }
    void setFlag(FlagBit bit, bool on) {
        if (on)
            _flags |= 1u << bit;
        else
            _flags &= ~(1u << bit);
    }
    // A boolean kept in the word: value bit and presence bit.
    void setFlagged(FlagBit value, FlagBit present, bool on) {
        setFlag(value, on);
        setFlag(present, true);
    }
    void clearFlagged(FlagBit value, FlagBit present) {
        setFlag(value, false);
        setFlag(present, false);
    }
    // The resetting rule of a boolean kept in the word: a JSON boolean is stored and made
    // present, anything else makes it absent.
    void readFlagged(const json::Value& member, FlagBit value, FlagBit present) {
        if (member.isBoolean())
            setFlagged(value, present, member.asBool());
        else
            clearFlagged(value, present);
    }
    void writeFlagged(json::Value& target, const std::string& key, FlagBit value, FlagBit present) const {
        if (flag(present)) target[key] = flag(value);
    }

private:
    friend Schema;
    void assignMembers(const Cfg& other);
    bool equalsMembers(const Cfg& other) const;
    void writeMembers(json::Value& target) const;
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    uint32_t _flags = 0;
    std::string _type;
    std::string _valueType;
    Owned<std::string> _label;
    Owned<std::string> _eid;
    Owned<std::string> _description;
    tagContent::Tag _tag;
    ForwardMap _forward;
    Owned<std::string> _unit;
    json::Value _default;
    std::string _lastUpdate;
    Category _category = CATEGORY_None;
    Owned<KvMap> _kv;
};

}  // namespace tesk::schema::fragment::dp
