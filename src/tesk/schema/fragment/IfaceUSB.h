/*
 * Holds eleven optional USB fields, four texts and seven numbers, each behind the same four
 * accessors: a presence test, a getter, a setter and a clear. The setter makes a field present and
 * the clear makes it absent again. The public assign and the JSON calls come from the TSchema
 * base, which works through the private functions at the end of the class. The texts sit in Owned
 * and the numbers in Optional, so absence shows as a null pointer in the first and as 0 in the
 * second.
 */
#pragma once
#include <cstdint>
#include <string>

#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment {

// The USB descriptor data of a hardware interface. Every field is optional (absent numbers
// hold 0); only present fields are written. Read leniently: a missing or null member keeps
// its field, any other member sets it whatever its kind. Text getters give the text or null.
class IfaceUSB : public TSchema<IfaceUSB> {
public:
    // Every field absent.
    IfaceUSB() = default;
    // Copies member by member, so a new field is covered without a change here.
    IfaceUSB(const IfaceUSB&) = default;
    // Goes through assign and so through assignMembers, which lists the fields by hand: a new one
    // must be added there.
    IfaceUSB& operator=(const IfaceUSB& other) {
        assign(other);
        return *this;
    }

    bool hasPort() const { return _port.has(); }
    // The text stays owned by the field, so do not keep the pointer past a setPort or clearPort.
    // The other text getters work the same way.
    const std::string* getPort() const { return _port.get(); }
    void setPort(const std::string& text) { _port.set(text); }
    void clearPort() { _port.clear(); }

    bool hasInterface() const { return _interface.has(); }
    const std::string* getInterface() const { return _interface.get(); }
    void setInterface(const std::string& text) { _interface.set(text); }
    void clearInterface() { _interface.clear(); }

    bool hasInterfaceClass() const { return _interfaceClass.has(); }
    // 0 is also a value that can be set: this gives 0 after setInterfaceClass(0) and after
    // clearInterfaceClass(), and only hasInterfaceClass tells the two apart. The same holds for
    // the other numbers.
    int32_t getInterfaceClass() const { return _interfaceClass.get(); }
    void setInterfaceClass(int32_t value) { _interfaceClass.set(value); }
    void clearInterfaceClass() { _interfaceClass.clear(); }

    bool hasInterfaceSubClass() const { return _interfaceSubClass.has(); }
    int32_t getInterfaceSubClass() const { return _interfaceSubClass.get(); }
    void setInterfaceSubClass(int32_t value) { _interfaceSubClass.set(value); }
    void clearInterfaceSubClass() { _interfaceSubClass.clear(); }

    bool hasInterfaceProtocol() const { return _interfaceProtocol.has(); }
    int32_t getInterfaceProtocol() const { return _interfaceProtocol.get(); }
    void setInterfaceProtocol(int32_t value) { _interfaceProtocol.set(value); }
    void clearInterfaceProtocol() { _interfaceProtocol.clear(); }

    bool hasDeviceClass() const { return _deviceClass.has(); }
    int32_t getDeviceClass() const { return _deviceClass.get(); }
    void setDeviceClass(int32_t value) { _deviceClass.set(value); }
    void clearDeviceClass() { _deviceClass.clear(); }

    bool hasDeviceSubClass() const { return _deviceSubClass.has(); }
    int32_t getDeviceSubClass() const { return _deviceSubClass.get(); }
    void setDeviceSubClass(int32_t value) { _deviceSubClass.set(value); }
    void clearDeviceSubClass() { _deviceSubClass.clear(); }

    bool hasDeviceProtocol() const { return _deviceProtocol.has(); }
    int32_t getDeviceProtocol() const { return _deviceProtocol.get(); }
    void setDeviceProtocol(int32_t value) { _deviceProtocol.set(value); }
    void clearDeviceProtocol() { _deviceProtocol.clear(); }

    bool hasProductId() const { return _productId.has(); }
    int32_t getProductId() const { return _productId.get(); }
    void setProductId(int32_t value) { _productId.set(value); }
    void clearProductId() { _productId.clear(); }

    bool hasManufacturer() const { return _manufacturer.has(); }
    const std::string* getManufacturer() const { return _manufacturer.get(); }
    void setManufacturer(const std::string& text) { _manufacturer.set(text); }
    void clearManufacturer() { _manufacturer.clear(); }

    bool hasProduct() const { return _product.has(); }
    const std::string* getProduct() const { return _product.get(); }
    void setProduct(const std::string& text) { _product.set(text); }
    void clearProduct() { _product.clear(); }

private:
    // Lets the schema base reach the private functions below, which callers cannot use directly.
    friend Schema;
    void assignMembers(const IfaceUSB& other);
    bool equalsMembers(const IfaceUSB& other) const;
    void writeMembers(json::Value& target) const;
    // Never fails.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    Owned<std::string> _port;
    Owned<std::string> _interface;
    // A 0 that was set counts as present and is written; the 0 of an absent number is not.
    Optional<int32_t> _interfaceClass;
    Optional<int32_t> _interfaceSubClass;
    Optional<int32_t> _interfaceProtocol;
    Optional<int32_t> _deviceClass;
    Optional<int32_t> _deviceSubClass;
    Optional<int32_t> _deviceProtocol;
    Optional<int32_t> _productId;
    Owned<std::string> _manufacturer;
    Owned<std::string> _product;
};

}  // namespace tesk::schema::fragment
