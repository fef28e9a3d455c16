/*
 * Copies, compares, writes and reads a protocol's port and status flags; the read takes the port
 * first and lets it decide whether the status is read at all.
 */
#include "tesk/schema/fragment/ServiceProtocol.h"

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment {

using K = SchemaKeys;

void ServiceProtocol::assignMembers(const ServiceProtocol& other) {
    _port = other._port;
    _status.copyFrom(other._status);
}

bool ServiceProtocol::equalsMembers(const ServiceProtocol& other) const {
    return _port == other._port && _status.equals(other._status);
}

void ServiceProtocol::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(K::str_port, _port);
    w.write(K::str_status, _status);
}

bool ServiceProtocol::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    const json::Value& port = r.member(K::str_port);
    // Tested before anything is assigned, so a rejected port leaves both the old port and the old
    // flags in place.
    if (!MemberCodec<uint32_t>::accepts(port)) return false;
    _port = MemberCodec<uint32_t>::read(port);
    // The new port is already stored here, so it stays even if the status read fails.
    return r.custom(K::str_status, [&](const json::Value& status) { return _status.fromJson(status, stack); });
}

}  // namespace tesk::schema::fragment
