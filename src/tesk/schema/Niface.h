#pragma once
#include <cstdint>
#include <string>

#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TMeta.h"
#include "tesk/schema/TObject.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema {

// The document of a network interface (type "/~/type/niface"): in the meta block the name of
// its interface and the configured IP setup; beside the meta block, "inet", the setup in
// force. "inet" is always written (null when there is none), and once a document holds an
// inet block, reads and assigns from documents without one leave it as it is.
class Niface : public TObject<Niface> {
public:
    class Meta : public TMeta<Meta> {
    public:
        // The configured IP setup.
        class Inet : public TSchema<Inet> {
        public:
            enum Method : int32_t { METHOD_Static = 0, METHOD_Dhcp = 1 };

            // A static address; "address" is always written, the others when present.
            class Static : public TSchema<Static> {
            public:
                Static() = default;
                Static(const Static&) = default;
                Static& operator=(const Static& other) {
                    assign(other);
                    return *this;
                }

                const std::string& getAddress() const { return _address; }
                void setAddress(const std::string& text) { _address = text; }

                bool hasNetmask() const { return _netmask.has(); }
                const std::string* getNetmask() const { return _netmask.get(); }
                void setNetmask(const std::string& text) { _netmask.set(text); }
                void clearNetmask() { _netmask.clear(); }

                bool hasBroadcast() const { return _broadcast.has(); }
                const std::string* getBroadcast() const { return _broadcast.get(); }
                void setBroadcast(const std::string& text) { _broadcast.set(text); }
                void clearBroadcast() { _broadcast.clear(); }

                bool hasGateway() const { return _gateway.has(); }
                const std::string* getGateway() const { return _gateway.get(); }
                void setGateway(const std::string& text) { _gateway.set(text); }
                void clearGateway() { _gateway.clear(); }

            private:
                friend Schema;
                void assignMembers(const Static& other);
                bool equalsMembers(const Static& other) const;
                void writeMembers(json::Value& target) const;
                // Lenient texts: null or missing keeps a field. Never fails.
                bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

                std::string _address;
                Owned<std::string> _netmask;
                Owned<std::string> _broadcast;
                Owned<std::string> _gateway;
            };

            Inet() = default;
            Inet(const Inet&) = default;
            Inet& operator=(const Inet& other) {
                assign(other);
                return *this;
            }

            // "static" 0, "dhcp" 1, any other text 0.
            [[nodiscard]] static Method toMethod(const std::string& text);
            // tesk::base::emptyString for a number outside the table.
            [[nodiscard]] static const std::string& toString(Method method);

            bool hasMethod() const { return _method.has(); }
            Method getMethod() const { return _method.get(); }
            void setMethod(Method method) { _method.set(method); }
            void clearMethod() { _method.clear(); }

            bool hasHwaddr() const { return _hwaddr.has(); }
            const std::string* getHwaddr() const { return _hwaddr.get(); }
            void setHwaddr(const std::string& text) { _hwaddr.set(text); }
            void clearHwaddr() { _hwaddr.clear(); }

            // The block or null; this block keeps it.
            bool hasStatic() const { return _static.has(); }
            Static* getStatic() { return _static.get(); }
            const Static* getStatic() const { return _static.get(); }
            // Deletes the present block and takes ownership of block (may be null).
            void setStatic(Static* block) { _static.reset(block); }
            void clearStatic() { _static.clear(); }

        private:
            friend Schema;
            void assignMembers(const Inet& other);
            bool equalsMembers(const Inet& other) const;
            void writeMembers(json::Value& target) const;
            // "method" and "hwaddr" are absent unless given as texts; an object in "static"
            // replaces the static block, anything else keeps it. Never fails.
            bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

            Optional<Method> _method;
            Owned<std::string> _hwaddr;
            Owned<Static> _static;
        };

        Meta() = default;
        Meta(const Meta&) = default;
        Meta& operator=(const Meta& other) {
            assign(other);
            return *this;
        }

        // The name of the interface this network interface belongs to.
        bool hasIface() const { return _iface.has(); }
        const std::string* getIface() const { return _iface.get(); }
        void setIface(const std::string& text) { _iface.set(text); }
        void clearIface() { _iface.clear(); }

        // The block or null; this block keeps it.
        bool hasInet() const { return _inet.has(); }
        Inet* getInet() { return _inet.get(); }
        const Inet* getInet() const { return _inet.get(); }
        // Deletes the present block and takes ownership of inet (may be null).
        void setInet(Inet* inet) { _inet.reset(inet); }
        void clearInet() { _inet.clear(); }

    private:
        friend Schema;
        void assignMembers(const Meta& other);
        bool equalsMembers(const Meta& other) const;
        void writeMembers(json::Value& target) const;
        // "iface" is absent unless given as a text; an object in "inet" replaces the block,
        // anything else keeps it.
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        Owned<std::string> _iface;
        Owned<Inet> _inet;
    };

    // The IP setup in force; all texts optional.
    class Inet : public TSchema<Inet> {
    public:
        Inet() = default;
        Inet(const Inet&) = default;
        Inet& operator=(const Inet& other) {
            assign(other);
            return *this;
        }

        bool hasAddress() const { return _address.has(); }
        const std::string* getAddress() const { return _address.get(); }
        void setAddress(const std::string& text) { _address.set(text); }
        void clearAddress() { _address.clear(); }

        bool hasNetmask() const { return _netmask.has(); }
        const std::string* getNetmask() const { return _netmask.get(); }
        void setNetmask(const std::string& text) { _netmask.set(text); }
        void clearNetmask() { _netmask.clear(); }

        bool hasBroadcast() const { return _broadcast.has(); }
        const std::string* getBroadcast() const { return _broadcast.get(); }
        void setBroadcast(const std::string& text) { _broadcast.set(text); }
        void clearBroadcast() { _broadcast.clear(); }

        bool hasGateway() const { return _gateway.has(); }
        const std::string* getGateway() const { return _gateway.get(); }
        void setGateway(const std::string& text) { _gateway.set(text); }
        void clearGateway() { _gateway.clear(); }

        bool hasHwaddr() const { return _hwaddr.has(); }
        const std::string* getHwaddr() const { return _hwaddr.get(); }
        void setHwaddr(const std::string& text) { _hwaddr.set(text); }
        void clearHwaddr() { _hwaddr.clear(); }

    private:
        friend Schema;
        void assignMembers(const Inet& other);
        bool equalsMembers(const Inet& other) const;
        void writeMembers(json::Value& target) const;
        // Lenient texts: null or missing keeps a field. Never fails.
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        Owned<std::string> _address;
        Owned<std::string> _netmask;
        Owned<std::string> _broadcast;
        Owned<std::string> _gateway;
        Owned<std::string> _hwaddr;
    };

    // No inet block.
    Niface() = default;
    Niface(const Niface&) = default;
    Niface& operator=(const Niface& other) {
        assign(other);
        return *this;
    }

    // The block or null; this document keeps it.
    bool hasInet() const { return _inet.has(); }
    Inet* getInet() { return _inet.get(); }
    const Inet* getInet() const { return _inet.get(); }
    // Deletes the present block and takes ownership of inet (may be null).
    void setInet(Inet* inet) { _inet.reset(inet); }
    void clearInet() { _inet.clear(); }

private:
    friend Schema;
    // A copy of the other's inet block when it has one; otherwise this one stays.
    void assignMembers(const Niface& other);
    bool equalsMembers(const Niface& other) const;
    // "inet" always: the block, or null when there is none.
    void writeMembers(json::Value& target) const;
    // A block already held is kept whatever "inet" says; otherwise a non-null "inet" gives
    // a new block read from it.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    Owned<Inet> _inet;
};

}  // namespace tesk::schema
