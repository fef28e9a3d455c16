#pragma once
#include <cstdint>
#include <string>

#include "tesk/json/Value.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/fragment/Connection.h"
#include "tesk/schema/fragment/forward/Target.h"

namespace tesk::schema::fragment::forward::target {

// A forward with details: how it is carried out ("propagate") and, for forwards that a bus
// driver realises itself, the driver's connection data. A read never fails: unusable members
// give propagate "true" and no connection.
class Complex : public TSchema<Complex, Target> {
public:
    enum E_Propagate : int32_t { PROPAGATE_True = 0, PROPAGATE_False = 1, PROPAGATE_Driver = 2 };

    static const std::string sTrue;         // "true"
    static const std::string sFalse;        // "false"
    static const std::string sDriver;       // "driver"
    static const std::string sPropagate;    // "propagate"
    static const std::string sConnection;   // "connection"

    // Propagate "true", no connection.
    Complex() = default;
    Complex(const Complex&) = default;
    ~Complex() override;
    Complex& operator=(const Complex& other) {
        assign(other);
        return *this;
    }

    // Exact, case-sensitive; every other text gives PROPAGATE_True.
    static E_Propagate toPropagate(const std::string& text);
    // A value outside the table gives "true".
    static const std::string& toString(E_Propagate propagate);

    E_Propagate getPropagate() const { return _propagate; }
    void setPropagate(E_Propagate propagate) { _propagate = propagate; }

    bool hasConnection() const { return _connection.has(); }
    // The connection or null; this target keeps it.
    Connection* getConnection() { return _connection.get(); }
    const Connection* getConnection() const { return _connection.get(); }
    // A default connection, made only when there is none.
    Connection& addConnection() { return _connection.add(); }
    // Deletes the present connection and takes ownership of connection (null clears).
    void setConnection(Connection* connection) { _connection.reset(connection); }
    void clearConnection() { _connection.clear(); }

private:
    friend Schema;
    void assignMembers(const Complex& other);
    bool equalsMembers(const Complex& other) const;
    void writeMembers(json::Value& target) const;
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    E_Propagate _propagate = PROPAGATE_True;
    Owned<Connection> _connection;
};

}  // namespace tesk::schema::fragment::forward::target
