#pragma once
#include <cstdint>
#include <string>

#include "tesk/schema/Owned.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TMeta.h"
#include "tesk/schema/TObject.h"

namespace tesk::schema {

// The document of the machine a driver runs on (type "/~/type/host"): its kind, host name,
// domain, address and a map of its network interfaces, all in the meta block.
class Host : public TObject<Host> {
public:
    class Meta : public TMeta<Meta> {
    public:
        enum HostType : int32_t { HOST_External = 0, HOST_Local = 1 };
        // Interface name -> text.
        using NifaceMap = base::TJsonMap<std::string>;

        // External, everything else absent.
        Meta() = default;
        Meta(const Meta&) = default;
        Meta& operator=(const Meta& other) {
            assign(other);
            return *this;
        }

        // "external" 0, "local" 1, any other text 0.
        [[nodiscard]] static HostType toHostType(const std::string& text);
        // The text of the type; tesk::base::emptyString for a number outside the table.
        [[nodiscard]] static const std::string& toString(HostType type);

        HostType getHostType() const { return _hostType; }
        void setHostType(HostType type) { _hostType = type; }

        // Optional texts: the text or null; this block keeps it.
        bool hasHostName() const { return _hostName.has(); }
        const std::string* getHostName() const { return _hostName.get(); }
        void setHostName(const std::string& text) { _hostName.set(text); }
        void clearHostName() { _hostName.clear(); }

        bool hasDomain() const { return _domain.has(); }
        const std::string* getDomain() const { return _domain.get(); }
        void setDomain(const std::string& text) { _domain.set(text); }
        void clearDomain() { _domain.clear(); }

        bool hasAddress() const { return _address.has(); }
        const std::string* getAddress() const { return _address.get(); }
        void setAddress(const std::string& text) { _address.set(text); }
        void clearAddress() { _address.clear(); }

        // The map or null; this block keeps it.
        bool hasNiface() const { return _niface.has(); }
        NifaceMap* getNiface() { return _niface.get(); }
        const NifaceMap* getNiface() const { return _niface.get(); }
        // The map, created empty when absent.
        NifaceMap& addNiface() { return _niface.add(); }
        // Deletes the present map and takes ownership of niface (may be null).
        void setNiface(NifaceMap* niface) { _niface.reset(niface); }
        void clearNiface() { _niface.clear(); }

    private:
        friend Schema;
        void assignMembers(const Meta& other);
        bool equalsMembers(const Meta& other) const;
        void writeMembers(json::Value& target) const;
        // Texts are read leniently (null or missing keeps them); fails only when the
        // "niface" map fails.
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        HostType _hostType = HOST_External;
        Owned<std::string> _hostName;
        Owned<std::string> _domain;
        Owned<NifaceMap> _niface;
        Owned<std::string> _address;
    };

    Host() = default;
    Host(const Host&) = default;
    Host& operator=(const Host& other) {
        assign(other);
        return *this;
    }
};

}  // namespace tesk::schema
