#pragma once
#include <cstdint>
#include <string>

#include "tesk/schema/HardwareType.h"
#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TMeta.h"
#include "tesk/schema/TObject.h"
#include "tesk/schema/fragment/IfaceUSB.h"

namespace tesk::schema {

// The document of a hardware interface of the machine (type "/~/type/iface"): a terminal
// device ("tty") or a network device ("net") with its paths, hardware type, identifiers and
// USB descriptor data, all in the meta block.
// devPath and hardwarePath come from outside: open them only through base::SerialPort, which
// refuses anything but a terminal device below /dev/.
class Iface : public TObject<Iface> {
public:
    class Meta : public TMeta<Meta> {
    public:
        enum Class : int32_t { CLASS_Tty = 0, CLASS_Net = 1 };

        // Class tty, everything else absent.
        Meta() = default;
        Meta(const Meta&) = default;
        Meta& operator=(const Meta& other) {
            assign(other);
            return *this;
        }

        // "tty" 0, "net" 1, any other text 0.
        [[nodiscard]] static Class toClass(const std::string& text);
        // tesk::base::emptyString for a number outside the table.
        [[nodiscard]] static const std::string& toString(Class ifaceClass);

        Class getClass() const { return _class; }
        void setClass(Class ifaceClass) { _class = ifaceClass; }

        // Optional texts: the text or null; this block keeps it.
        bool hasDevPath() const { return _devPath.has(); }
        const std::string* getDevPath() const { return _devPath.get(); }
        void setDevPath(const std::string& text) { _devPath.set(text); }
        void clearDevPath() { _devPath.clear(); }

        bool hasHardwarePath() const { return _hardwarePath.has(); }
        const std::string* getHardwarePath() const { return _hardwarePath.get(); }
        void setHardwarePath(const std::string& text) { _hardwarePath.set(text); }
        void clearHardwarePath() { _hardwarePath.clear(); }

        bool hasHardwareType() const { return _hardwareType.has(); }
        HardwareType getHardwareType() const { return _hardwareType.get(); }
        void setHardwareType(HardwareType type) { _hardwareType.set(type); }
        void clearHardwareType() { _hardwareType.clear(); }

        bool hasHardwareSubType() const { return _hardwareSubType.has(); }
        const std::string* getHardwareSubType() const { return _hardwareSubType.get(); }
        void setHardwareSubType(const std::string& text) { _hardwareSubType.set(text); }
        void clearHardwareSubType() { _hardwareSubType.clear(); }

        bool hasVendorId() const { return _vendorId.has(); }
        int32_t getVendorId() const { return _vendorId.get(); }
        void setVendorId(int32_t value) { _vendorId.set(value); }
        void clearVendorId() { _vendorId.clear(); }

        bool hasSpeed() const { return _speed.has(); }
        int32_t getSpeed() const { return _speed.get(); }
        void setSpeed(int32_t value) { _speed.set(value); }
        void clearSpeed() { _speed.clear(); }

        bool hasSerial() const { return _serial.has(); }
        const std::string* getSerial() const { return _serial.get(); }
        void setSerial(const std::string& text) { _serial.set(text); }
        void clearSerial() { _serial.clear(); }

        bool hasUniqueId() const { return _uniqueId.has(); }
        const std::string* getUniqueId() const { return _uniqueId.get(); }
        void setUniqueId(const std::string& text) { _uniqueId.set(text); }
        void clearUniqueId() { _uniqueId.clear(); }

        bool hasProgramId() const { return _programId.has(); }
        const std::string* getProgramId() const { return _programId.get(); }
        void setProgramId(const std::string& text) { _programId.set(text); }
        void clearProgramId() { _programId.clear(); }

        bool hasDriverType() const { return _driverType.has(); }
        const std::string* getDriverType() const { return _driverType.get(); }
        void setDriverType(const std::string& text) { _driverType.set(text); }
        void clearDriverType() { _driverType.clear(); }

        // The block or null; this block keeps it.
        bool hasUsb() const { return _usb.has(); }
        fragment::IfaceUSB* getUsb() { return _usb.get(); }
        const fragment::IfaceUSB* getUsb() const { return _usb.get(); }
        // Deletes the present block and takes ownership of usb (may be null).
        void setUsb(fragment::IfaceUSB* usb) { _usb.reset(usb); }
        void clearUsb() { _usb.clear(); }

    private:
        friend Schema;
        void assignMembers(const Meta& other);
        // hardwareType compares by presence; vendorId and speed by value and presence.
        bool equalsMembers(const Meta& other) const;
        void writeMembers(json::Value& target) const;
        // Most members are read leniently (null or missing keeps them, other kinds are
        // converted); "speed" only from a JSON integer. Fails, without a message, only when
        // "programId" or "driverType" holds something other than a text or null.
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        Class _class = CLASS_Tty;
        Owned<std::string> _devPath;
        Owned<std::string> _hardwarePath;
        Optional<HardwareType> _hardwareType;
        Owned<std::string> _hardwareSubType;
        Optional<int32_t> _vendorId;
        Optional<int32_t> _speed;
        Owned<std::string> _serial;
        Owned<std::string> _uniqueId;
        Owned<std::string> _programId;
        Owned<std::string> _driverType;
        Owned<fragment::IfaceUSB> _usb;
    };

    Iface() = default;
    Iface(const Iface&) = default;
    Iface& operator=(const Iface& other) {
        assign(other);
        return *this;
    }
};

}  // namespace tesk::schema
