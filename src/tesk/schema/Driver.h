#pragma once
#include <cstdint>
#include <string>

#include "tesk/schema/HardwareType.h"
#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TMeta.h"
#include "tesk/schema/TObject.h"

namespace tesk::schema {

// The document of a driver itself: its mode, the hardware it requires and, in its meta
// block, the host it runs on. Its own members never fail a read.
class Driver : public TObject<Driver> {
public:
    enum E_Mode : int32_t { MODE_Master = 1, MODE_Slave = 2, MODE_MasterSlave = 3 };

    // The driver's meta block: the common members and the host.
    class Meta : public TMeta<Meta> {
    public:
        Meta() = default;
        Meta(const Meta&) = default;
        Meta& operator=(const Meta& other) {
            assign(other);
            return *this;
        }

        // The host text or null; this block keeps it.
        bool hasHost() const { return _host.has(); }
        const std::string* getHost() const { return _host.get(); }
        void setHost(const std::string& host) { _host.set(host); }
        void clearHost() { _host.clear(); }

    private:
        friend Schema;
        // A block without host keeps this one's (clear keeps it too).
        void assignMembers(const Meta& other) { _host.copyIfPresent(other._host); }
        bool equalsMembers(const Meta& other) const { return _host == other._host; }
        void writeMembers(json::Value& target) const;
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        Owned<std::string> _host;
    };

    // "master" 1, "slave" 2, every other text 3 ("masterSlave").
    [[nodiscard]] static E_Mode toMode(const std::string& text);
    // The mode's text; tesk::base::emptyString for a value outside the table.
    [[nodiscard]] static const std::string& toString(E_Mode mode);

    // Mode 3 stored but absent, required hardware HT_Unknown.
    Driver();
    Driver(const Driver&) = default;
    Driver& operator=(const Driver& other) {
        assign(other);
        return *this;
    }

    bool hasMode() const { return _mode.has(); }
    E_Mode getMode() const { return _mode.get(); }
    void setMode(E_Mode mode) { _mode.set(mode); }
    // Value 0 and absent.
    void clearMode() { _mode.clear(); }

    HardwareType getRequiredHardware() const { return _requiredHardware; }
    void setRequiredHardware(HardwareType type) { _requiredHardware = type; }

private:
    friend Schema;
    void assignMembers(const Driver& other);
    bool equalsMembers(const Driver& other) const;
    void writeMembers(json::Value& target) const;
    // Any non-null "mode" is read as text; a missing "requiredHardware" is logged and
    // defaulted.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    Optional<E_Mode> _mode;
    HardwareType _requiredHardware;
};

}  // namespace tesk::schema
