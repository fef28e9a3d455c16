#pragma once
#include <memory>

#include "tesk/driver/TDocument.h"
#include "tesk/schema/Network.h"

namespace tesk::driver {

class NetworkImpl;
class RestRequest;

// The document base of a network (a schema::Network configuration). It keeps the plug-in's
// key database in step with its life cycle. Driver thread only.
class Network : public TDocument<schema::Network> {
public:
    Network();
    ~Network() override;

    // The shared GET handling of networks, channels and web services.
    virtual void processRestGet(RestRequest& request);
    // PUT and DELETE below the network's URL; a meta PUT must carry a network type.
    virtual void processRestPutFragment(RestRequest& request);
    virtual void processRestDeleteFragment(RestRequest& request);

    void keysUpdated() override;
    void afterCreate() override;
    void afterUpdate() override;
    void beforeDelete() override;

    // Shows every command of the network once to beforeCommandUpdate (no previous command).
    void handleDriverInited();

    NetworkImpl& getImpl() { return *_impl; }
    const NetworkImpl& getImpl() const { return *_impl; }

private:
    std::unique_ptr<NetworkImpl> _impl;
};

}  // namespace tesk::driver
