#pragma once

namespace tesk::driver {

class WebService;

// The web service's entries in its channel's web-service scanner ("existing" documents).
class WebServiceImpl {
public:
    explicit WebServiceImpl(WebService& webService) : _webService(webService) {}
    WebServiceImpl(const WebServiceImpl&) = delete;
    WebServiceImpl& operator=(const WebServiceImpl&) = delete;

    // Once the driver is initialised: the scanner lists the web service's id.
    void addToScanner();
    // The scanner forgets the id (also before the driver is initialised).
    void removeFromScannerExisting();

private:
    WebService& _webService;
};

}  // namespace tesk::driver
