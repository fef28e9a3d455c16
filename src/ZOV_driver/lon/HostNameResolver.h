#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tesk::lon_driver {

// Looks up the IPv4 address of a host name without blocking the caller: the first question
// about a name starts its look-up, later ones get the answer. The driver asks through one of
// these, so that tests give their own answers and never resolve a real name.
class HostNameResolver {
public:
    virtual ~HostNameResolver();

    // The name's IPv4 address (host order) once its look-up has found one; false while the
    // look-up runs (the first call starts it) or when it found none (the next call asks again).
    [[nodiscard]] virtual bool lookup(const std::string& name, uint32_t& address) = 0;

    // Names of at most 253 characters of letters, digits, '-' and '.', in labels of 1 to 63
    // characters, with at least one character that is no digit and no dot: what is worth a
    // look-up ("999.1.1.1" is not).
    [[nodiscard]] static bool isPlausibleName(const std::string& name);

    // The system's resolver, each look-up on a thread of its own.
    [[nodiscard]] static std::shared_ptr<HostNameResolver> createSystemResolver();
};

}  // namespace tesk::lon_driver
