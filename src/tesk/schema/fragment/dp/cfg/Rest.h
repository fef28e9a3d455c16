#pragma once
#include <bitset>
#include <cstdint>
#include <string>

#include "tesk/json/Value.h"
#include "tesk/schema/Optional.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment::dp::cfg {

// The access list of a REST datapoint: the request methods it accepts and whether it
// accepts a stream. The methods are numbered here on their own (not as in the request model).
// A read never fails: names and values it cannot use are skipped.
class Rest : public TSchema<Rest> {
public:
    enum Method : int32_t {
        METHOD_Invalid = -1,
        METHOD_POST = 0,
        METHOD_PUT = 1,
        METHOD_GET = 2,
        METHOD_DELETE = 3,
        METHOD_HEAD = 4
    };
    // Bit number = method value.
    using Methods = std::bitset<5>;

    // No method, acceptStream absent.
    Rest() = default;
    Rest(const Rest&) = default;
    ~Rest() override;
    Rest& operator=(const Rest& other) {
        assign(other);
        return *this;
    }

    // "POST" .. "HEAD", exact and case-sensitive; every other text METHOD_Invalid.
    static Method toMethod(const std::string& text);
    // The empty text for a value outside the table.
    static const std::string& toString(Method method);

    Methods& getMethods() { return _methods; }
    const Methods& getMethods() const { return _methods; }
    // Only the five methods; callers pass no other.
    bool hasMethod(Method method) const { return _methods.test(static_cast<std::size_t>(method)); }
    void setMethod(Method method, bool on) { _methods.set(static_cast<std::size_t>(method), on); }

    bool hasAcceptStream() const { return _acceptStream.has(); }
    bool getAcceptStream() const { return _acceptStream.get(); }
    void setAcceptStream(bool on) { _acceptStream.set(on); }
    void clearAcceptStream() { _acceptStream.clear(); }

private:
    friend Schema;
    void assignMembers(const Rest& other);
    bool equalsMembers(const Rest& other) const;
    // "methods" always, the set members in method order; "acceptStream" when present.
    void writeMembers(json::Value& target) const;
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    Methods _methods;
    Optional<bool> _acceptStream;
};

}  // namespace tesk::schema::fragment::dp::cfg
