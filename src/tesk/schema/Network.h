#pragma once
#include "tesk/schema/Object.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema {

// The document of one network: handle, network-management service and mode, address and
// the authentication key to use on it. Its meta block is private to the document: it has no
// accessors of its own, and the settings are read from the document's JSON form (toJson).
// getMeta (from Object) gives the common members.
//
// The JSON form holds "authenticationKey" in the clear, since the platform reads its own
// configuration back; logs of it go through tesk::util::Redact.
class Network : public TSchema<Network, Object> {
public:
    // A default meta block: handle -1, service "managed", mode "onnet", no address or key.
    Network();
    Network(const Network&) = default;
    ~Network() override;
    Network& operator=(const Network& other) {
        assign(other);
        return *this;
    }

private:
    class Meta;
};

}  // namespace tesk::schema
