#pragma once
#include <cstdint>
#include <string>

#include "tesk/schema/Optional.h"
#include "tesk/schema/fragment/PortControl.h"

namespace tesk::schema::fragment::portControl {

// The port control of a serial line: mode, baud rate, character length, parity, stop bits
// and flow control, each optional (absent fields hold 0). Read leniently: a missing or null
// member keeps its field, any other member sets it, whatever its kind.
class Serial : public TSchema<Serial, PortControl> {
public:
    enum E_Mode : int32_t { MODE_Ascii = 0, MODE_Binary = 1 };
    enum E_Parity : int32_t { PARITY_None = 0, PARITY_Odd = 1, PARITY_Even = 2 };
    enum E_Flow : int32_t { FLOW_None = 0, FLOW_RtsCts = 1, FLOW_XonXoff = 2 };

    // Type "/~/type/schema/portControl/serial", every field absent.
    Serial();
    Serial(const Serial&) = default;
    Serial& operator=(const Serial& other) {
        assign(other);
        return *this;
    }

    // The six fields only, when other is a Serial: the type is neither copied nor compared,
    // so two serial lines with the same settings are equal whatever their type texts say.
    base::JsonSchema& assign(const base::JsonSchema& other) override;
    [[nodiscard]] bool equals(const base::JsonSchema& other) const override;

    bool hasMode() const { return _mode.has(); }
    E_Mode getMode() const { return _mode.get(); }
    void setMode(E_Mode mode) { _mode.set(mode); }
    void clearMode() { _mode.clear(); }

    bool hasBaudrate() const { return _baudrate.has(); }
    uint32_t getBaudrate() const { return _baudrate.get(); }
    void setBaudrate(uint32_t baudrate) { _baudrate.set(baudrate); }
    void clearBaudrate() { _baudrate.clear(); }

    bool hasLength() const { return _length.has(); }
    uint32_t getLength() const { return _length.get(); }
    void setLength(uint32_t length) { _length.set(length); }
    void clearLength() { _length.clear(); }

    bool hasParity() const { return _parity.has(); }
    E_Parity getParity() const { return _parity.get(); }
    void setParity(E_Parity parity) { _parity.set(parity); }
    void clearParity() { _parity.clear(); }

    bool hasStop() const { return _stop.has(); }
    uint32_t getStop() const { return _stop.get(); }
    void setStop(uint32_t stop) { _stop.set(stop); }
    void clearStop() { _stop.clear(); }

    bool hasFlow() const { return _flow.has(); }
    E_Flow getFlow() const { return _flow.get(); }
    void setFlow(E_Flow flow) { _flow.set(flow); }
    void clearFlow() { _flow.clear(); }

    // Whole texts, case-sensitive; any other text gives 0.
    static E_Mode toMode(const std::string& text);
    static E_Parity toParity(const std::string& text);
    static E_Flow toFlow(const std::string& text);
    // The texts of the tables; tesk::base::emptyString for values outside them.
    static const std::string& toString(E_Mode mode);
    static const std::string& toString(E_Parity parity);
    static const std::string& toString(E_Flow flow);

private:
    friend Schema;
    void writeMembers(json::Value& target) const;
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    Optional<E_Mode> _mode;
    Optional<uint32_t> _baudrate;
    Optional<uint32_t> _length;
    Optional<E_Parity> _parity;
    Optional<uint32_t> _stop;
    Optional<E_Flow> _flow;
};

}  // namespace tesk::schema::fragment::portControl
