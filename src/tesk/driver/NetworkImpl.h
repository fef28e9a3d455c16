#pragma once

namespace tesk::driver {

class Network;

// The network's companion object; it holds only its network.
class NetworkImpl {
public:
    explicit NetworkImpl(Network& network) : _network(network) {}
    NetworkImpl(const NetworkImpl&) = delete;
    NetworkImpl& operator=(const NetworkImpl&) = delete;

    Network& getNetwork() const { return _network; }

private:
    Network& _network;
};

}  // namespace tesk::driver
