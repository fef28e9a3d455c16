#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "tesk/driver/RestResponseHandler.h"
#include "tesk/driver/app/ScanEvent.h"

namespace tesk::schema {
class Device;
}

namespace tesk::driver {
class Device;
}

namespace tesk::driver::app {

class ScannerApp;

// A scanner app's requests to the platform: device types by program id, and devices the
// driver has the platform create. Keeps a record of every request until its answer, and holds
// the end of a scan back until every request sent before it has been answered. Owns its
// records and queued events, not its app. Driver thread only.
class ScannerRequestHandler : public RestResponseHandler {
public:
    struct PendingMsg {
        virtual ~PendingMsg();
    };
    // A type request; owns the device document until the answer.
    struct PendingTypeMsg : PendingMsg {
        PendingTypeMsg(const std::string& id, schema::Device* doc);
        ~PendingTypeMsg() override;
        std::string identifier;
        schema::Device* device;
    };
    // A device the driver has sent for creation; the driver owns the device.
    struct PendingCreateMsg : PendingMsg {
        PendingCreateMsg(Device* dev, const std::string& id) : device(dev), identifier(id) {}
        Device* device;
        std::string identifier;
    };

    using PendingTypeRequests = std::map<int64_t, PendingMsg*>;
    using PendingCreateRequests = std::map<Device*, PendingMsg*>;
    using ScanEvents = std::deque<ScanEvent>;

    explicit ScannerRequestHandler(ScannerApp* owner) : _owner(owner) {}
    ScannerRequestHandler(const ScannerRequestHandler&) = delete;
    ScannerRequestHandler& operator=(const ScannerRequestHandler&) = delete;
    // Deletes every record and event; the driver forgets the devices it holds for the app.
    ~ScannerRequestHandler() override;

    // The answer to a type request: the device gets its type and is decided again.
    void handleMsg(RestRequest& response) override;

    // Asks the platform for the device's type (the document is taken over).
    void requestType(const std::string& identifier, std::unique_ptr<schema::Device> device);
    // Hands the device to the driver for creation on the platform; device stays with the
    // caller when a record for it exists already or nothing can be sent.
    void requestCreate(const std::string& identifier, std::unique_ptr<Device>& device);
    // The platform has created device; true when this handler had asked for it.
    bool handleDeviceCreated(Device* device);

    // The end of a scan, handled once every request ahead of it is answered.
    void queueScanComplete();
    void queueScanError(const std::string& text);
    // Handles the head of the queue unless a request is still ahead.
    void processScanEvents();
    void clearScanEvents() { _scanEvents.clear(); }

    bool hasPendingTypeRequests() const { return !_pendingTypeRequests.empty(); }
    bool hasPendingCreateRequests() const { return !_pendingCreateRequests.empty(); }
    const PendingTypeRequests& getPendingTypeRequests() const { return _pendingTypeRequests; }
    const PendingCreateRequests& getPendingCreateRequests() const { return _pendingCreateRequests; }
    const ScanEvents& getScanEvents() const { return _scanEvents; }

private:
    // The app's device has a driver.
    bool ready() const;
    void removeRequestEvent();
    // A device without type gets the driver's default; a non-empty text body replaces it.
    void setDeviceType(schema::Device& device, const RestRequest* response) const;

    ScannerApp* _owner;
    PendingTypeRequests _pendingTypeRequests;
    PendingCreateRequests _pendingCreateRequests;
    ScanEvents _scanEvents;
};

}  // namespace tesk::driver::app
