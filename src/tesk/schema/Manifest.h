#pragma once
#include <string>

#include "tesk/schema/Owned.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema {

// Identification data of the hardware the system runs on, under "manifest". Once it holds
// data, a read changes nothing.
class Manifest : public TSchema<Manifest> {
public:
    // Model number, revision, serial number, hardware address and groups of unique ids.
    // Its reader takes any non-null text member (other kinds read as the empty text).
    class ManifestData : public TSchema<ManifestData> {
    public:
        // Group name -> (name -> text).
        using UniqueIdMap = base::TJsonMap<base::TJsonMap<std::string>>;

        // Everything absent, no groups.
        ManifestData() = default;
        ManifestData(const ManifestData&) = default;
        ManifestData& operator=(const ManifestData& other) {
            assign(other);
            return *this;
        }

        // Optional texts: the text or null; this object keeps it.
        bool hasModelnumber() const { return _modelnumber.has(); }
        const std::string* getModelnumber() const { return _modelnumber.get(); }
        void setModelnumber(const std::string& text) { _modelnumber.set(text); }
        void clearModelnumber() { _modelnumber.clear(); }

        bool hasRevision() const { return _revision.has(); }
        const std::string* getRevision() const { return _revision.get(); }
        void setRevision(const std::string& text) { _revision.set(text); }
        void clearRevision() { _revision.clear(); }

        bool hasSerial() const { return _serial.has(); }
        const std::string* getSerial() const { return _serial.get(); }
        void setSerial(const std::string& text) { _serial.set(text); }
        void clearSerial() { _serial.clear(); }

        bool hasHwaddr() const { return _hwaddr.has(); }
        const std::string* getHwaddr() const { return _hwaddr.get(); }
        void setHwaddr(const std::string& text) { _hwaddr.set(text); }
        void clearHwaddr() { _hwaddr.clear(); }

        UniqueIdMap& getUniqueId() { return _uniqueId; }
        const UniqueIdMap& getUniqueId() const { return _uniqueId; }

    private:
        friend Schema;
        void assignMembers(const ManifestData& other);
        bool equalsMembers(const ManifestData& other) const;
        // "uniqueId" only when there is a group.
        void writeMembers(json::Value& target) const;
        // Missing or null members stay as they were; fails only on a null text in a group.
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        Owned<std::string> _modelnumber;
        Owned<std::string> _revision;
        Owned<std::string> _serial;
        Owned<std::string> _hwaddr;
        UniqueIdMap _uniqueId;
    };

    // No data.
    Manifest() = default;
    // A copy of the other's data when it has some.
    Manifest(const Manifest&) = default;
    Manifest& operator=(const Manifest& other) {
        assign(other);
        return *this;
    }

    // The data or null; this manifest keeps it.
    bool hasManifestData() const { return _manifestData.has(); }
    ManifestData* getManifestData() { return _manifestData.get(); }
    const ManifestData* getManifestData() const { return _manifestData.get(); }
    // Deletes the present data and takes ownership of data (may be null).
    void setManifestData(ManifestData* data) { _manifestData.reset(data); }
    // The data, created empty when there is none.
    ManifestData& addManifestData() { return _manifestData.add(); }
    void clearManifestData() { _manifestData.clear(); }

private:
    friend Schema;
    // A manifest without data leaves this one's data as it was.
    void assignMembers(const Manifest& other) { _manifestData.copyIfPresent(other._manifestData); }
    bool equalsMembers(const Manifest& other) const { return _manifestData == other._manifestData; }
    // "manifest" always: null without data.
    void writeMembers(json::Value& target) const;
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    Owned<ManifestData> _manifestData;
};

}  // namespace tesk::schema
