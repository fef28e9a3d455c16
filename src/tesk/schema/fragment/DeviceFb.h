#pragma once
#include <cstdint>
#include <string>

#include "tesk/json/Value.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TSchema.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/app/Rest.h"
#include "tesk/schema/fragment/tagContent/Tag.h"

namespace tesk::schema::fragment {

// A function block of a device document: its own meta block, its datapoints ("dp", by
// datapoint id) and its REST datapoints ("rest", by id). The function block owns all of them.
class DeviceFb : public TSchema<DeviceFb> {
public:
    // The meta block of a function block: a kind of its own, not the documents' meta block.
    class Meta : public TSchema<Meta> {
    public:
        using StatusMap = base::TJsonMap<bool>;

        enum E_DynamicType : int32_t { DYNAMIC_Static = 1, DYNAMIC_Dynamic = 2, DYNAMIC_Changeable = 3 };
        enum E_StartApp : int32_t {
            STARTAPP_Disabled = 0,
            STARTAPP_Node = 1,
            STARTAPP_Driver = 2,
            STARTAPP_Combined = 3
        };

        // Bit numbers of the flag word.
        enum FlagBit : uint32_t { F_HiddenValue = 0, F_HiddenPresent, F_DynamicTypePresent, F_StartAppPresent };

        static const std::string str_fbType;  // "/~/type/fb"

        // Type "/~/type/fb", handle -1, everything else absent or empty.
        Meta();
        Meta(const Meta&) = default;
        ~Meta() override;
        Meta& operator=(const Meta& other) {
            assign(other);
            return *this;
        }

        // "static" 1, "dynamic" 2, "changeable" 3; every other text 1.
        static E_DynamicType toDynamicType(const std::string& text);
        // "disabled" 0 .. "combined" 3, exact; every other text 0.
        static E_StartApp toStartApp(const std::string& text);
        // Each the empty text for a value outside its table.
        static const std::string& toString(E_DynamicType dynamicType);
        static const std::string& toString(E_StartApp startApp);

        // The flag word as it is stored.
        uint32_t getFlagWord() const { return _flags; }

        const std::string& getType() const { return _type; }
        void setType(const std::string& type) { _type = type; }
        void clearType() { _type = str_fbType; }

        // Optional texts: get gives the text or null (this block keeps it).
        bool hasDescription() const { return _description.has(); }
        const std::string* getDescription() const { return _description.get(); }
        void setDescription(const std::string& text) { _description.set(text); }
        void clearDescription() { _description.clear(); }

        bool hasLabel() const { return _label.has(); }
        const std::string* getLabel() const { return _label.get(); }
        void setLabel(const std::string& text) { _label.set(text); }
        void clearLabel() { _label.clear(); }

        bool hasEid() const { return _eid.has(); }
        const std::string* getEid() const { return _eid.get(); }
        void setEid(const std::string& text) { _eid.set(text); }
        void clearEid() { _eid.clear(); }

        tagContent::Tag& getTag() { return _tag; }
        const tagContent::Tag& getTag() const { return _tag; }

        bool hasStatus() const { return _status.has(); }
        // The status flags or null; this block keeps them.
        StatusMap* getStatus() { return _status.get(); }
        const StatusMap* getStatus() const { return _status.get(); }
        // Stores a copy.
        void setStatus(const StatusMap& status) { _status.set(status); }
        // The status flags, made empty when there are none.
        StatusMap& addStatus() { return _status.add(); }
        void clearStatus() { _status.clear(); }

        bool hasHidden() const { return flag(F_HiddenPresent); }
        bool getHidden() const { return flag(F_HiddenValue); }
        void setHidden(bool hidden) {
            setFlag(F_HiddenValue, hidden);
            setFlag(F_HiddenPresent, true);
        }
        void clearHidden() {
            setFlag(F_HiddenValue, false);
            setFlag(F_HiddenPresent, false);
        }

        bool hasHandle() const { return true; }
        int32_t getHandle() const { return _handle; }
        void setHandle(int32_t handle) { _handle = handle; }
        void clearHandle() { _handle = -1; }

        bool hasDynamicType() const { return flag(F_DynamicTypePresent); }
        // The stored value, whatever the presence flag (1 when absent).
        E_DynamicType getDynamicType() const { return _dynamicType; }
        void setDynamicType(E_DynamicType dynamicType) {
            _dynamicType = dynamicType;
            setFlag(F_DynamicTypePresent, true);
        }
        void clearDynamicType() {
            _dynamicType = DYNAMIC_Static;
            setFlag(F_DynamicTypePresent, false);
        }

        const std::string& getLastUpdate() const { return _lastUpdate; }
        void setLastUpdate(const std::string& lastUpdate) { _lastUpdate = lastUpdate; }
        void clearLastUpdate() { _lastUpdate.clear(); }

        bool hasStartApp() const { return flag(F_StartAppPresent); }
        // The stored value, whatever the presence flag (0 when absent).
        E_StartApp getStartApp() const { return _startApp; }
        void setStartApp(E_StartApp startApp) {
            _startApp = startApp;
            setFlag(F_StartAppPresent, true);
        }
        void clearStartApp() {
            _startApp = STARTAPP_Disabled;
            setFlag(F_StartAppPresent, false);
        }

    private:
        friend Schema;
        void assignMembers(const Meta& other);
        bool equalsMembers(const Meta& other) const;
        void writeMembers(json::Value& target) const;
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        bool flag(FlagBit bit) const { return (_flags >> bit) & 1u; }
        void setFlag(FlagBit bit, bool on) {
            if (on)
                _flags |= 1u << bit;
            else
                _flags &= ~(1u << bit);
        }

        uint32_t _flags = 0;
        std::string _type;
        Owned<std::string> _description;
        Owned<std::string> _label;
        Owned<std::string> _eid;
        tagContent::Tag _tag;
        Owned<StatusMap> _status;
        int32_t _handle = -1;
        E_DynamicType _dynamicType = DYNAMIC_Static;
        std::string _lastUpdate;
        E_StartApp _startApp = STARTAPP_Disabled;
    };

    using DpMap = base::TJsonMap<DeviceDp>;
    using RestMap = base::TJsonMap<app::Rest>;

    DeviceFb() = default;
    // Every datapoint and REST datapoint is cloned.
    DeviceFb(const DeviceFb&) = default;
    ~DeviceFb() override;
    DeviceFb& operator=(const DeviceFb& other) {
        assign(other);
        return *this;
    }

    Meta& getMeta() { return _meta; }
    const Meta& getMeta() const { return _meta; }
    // Datapoint id -> datapoint, in insertion order.
    DpMap& getDp() { return _dp; }
    const DpMap& getDp() const { return _dp; }
    // REST datapoint id -> REST datapoint, in insertion order.
    RestMap& getRest() { return _rest; }
    const RestMap& getRest() const { return _rest; }

private:
    friend Schema;
    void assignMembers(const DeviceFb& other);
    bool equalsMembers(const DeviceFb& other) const;
    // "meta", "dp" always ({} when empty), "rest" only when it has an entry.
    void writeMembers(json::Value& target) const;
    // A missing or null "meta" keeps the meta block; a missing or null "dp" or "rest" empties
    // that map. Each entry is read into a new object: a read replaces, it never merges.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    Meta _meta;
    DpMap _dp;
    RestMap _rest;
};

}  // namespace tesk::schema::fragment
