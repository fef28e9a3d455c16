#pragma once
#include <memory>
#include <string>

#include "tesk/driver/TDocument.h"
#include "tesk/schema/WebService.h"

namespace tesk::driver {

class Channel;
class RestRequest;
class WebServiceImpl;

// The document base of a web service (a schema::WebService configuration). At creation it
// binds itself to the driver's own channel (type teskChannelType) and, once the driver is
// initialised, announces itself to that channel's web-service scanner; it keeps the plug-in's
// key database in step with its life cycle. Driver thread only.
class WebService : public TDocument<schema::WebService> {
public:
    static const std::string teskChannelType;        // "/~/type/channel/tesk"
    static const std::string teskDevScannerType;     // "/~/type/fb/tesk/scanner"
    static const std::string webServiceScannerType;  // "/~/type/fb/tesk/scanner/ws"

    WebService();
    ~WebService() override;

    // The shared GET handling and fragment dispatch; a meta PUT must carry a web-service type.
    void processRestGet(RestRequest& request);
    void processRestPutFragment(RestRequest& request);
    void processRestDeleteFragment(RestRequest& request);

    void keysUpdated() override;
    void afterCreate() override;
    void afterUpdate() override;
    void beforeDelete() override;

    // Shows every command of the web service once to beforeCommandUpdate.
    void handleDriverInited();

    // The driver's own channel this web service belongs to; null until found. Not owned.
    Channel* getChannel() const { return _channel; }
    void setChannel(Channel* channel) { _channel = channel; }

    WebServiceImpl& getImpl() { return *_impl; }
    const WebServiceImpl& getImpl() const { return *_impl; }

private:
    // Binds the last channel of the driver whose type is teskChannelType.
    void updateChannel();

    std::unique_ptr<WebServiceImpl> _impl;
    Channel* _channel = nullptr;
};

}  // namespace tesk::driver
