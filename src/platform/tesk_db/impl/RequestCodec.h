#pragma once
#include <string>

namespace tesk::driver {
class RestRequest;
}

namespace tesk::db::impl {

// The stored form of a request that waits to be published: a JSON object of everything the
// transport uses to publish it (its wire members, the kept URI text, the fast-path message and
// topic, QoS and the persist flag), so that the request read back is published exactly as the
// original would have been. The database id is not part of it.
class RequestCodec {
public:
    RequestCodec() = delete;

    [[nodiscard]] static std::string encode(const driver::RestRequest& request);
    // A new request owned by the caller; null for text that is not such an object.
    [[nodiscard]] static driver::RestRequest* decode(const std::string& text);
    // True when the request carries a secret value (in the clear, since it goes to the peer).
    [[nodiscard]] static bool holdsSecret(const driver::RestRequest& request);
};

}  // namespace tesk::db::impl
