#pragma once
#include <memory>
#include <string>

#include "tesk/driver/ScanAPI.h"
#include "tesk/driver/TDocument.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/HardwareType.h"

namespace tesk::schema {
class Iface;
}
namespace tesk::driver::app {
class ScannerApp;
}

namespace tesk::driver {

class ChannelImpl;
class NetworkInterface;
class RestRequest;

// The document base of a communication channel (a schema::Channel configuration). Devices
// and web services belong to a channel; the network interface that serves it (a device, not
// owned) owns the scanners, and the channel passes every scan report on to it. After each
// creation and update the channel writes its hardware type into its meta block. Driver
// thread only.
class Channel : public TDocument<schema::Channel>, public ScanAPI {
public:
    Channel();
    // Devices and web services bound to this channel lose it.
    ~Channel() override;

    // ---- document part ------------------------------------------------------------------

    // The shared GET handling of networks, channels and web services.
    virtual void processRestGet(RestRequest& request);
    // PUT and DELETE below the channel's URL; a meta PUT must carry a channel type.
    virtual void processRestPutFragment(RestRequest& request);
    virtual void processRestDeleteFragment(RestRequest& request);
    virtual NetworkInterface* getNetworkInterface();
    virtual const NetworkInterface* getNetworkInterface() const;
    // The hardware type of the linked interface document, "Ethernet" with a linked network
    // interface document, else the channel's own meta hardwareType; "Unknown" without any.
    [[nodiscard]] virtual schema::HardwareType determineHardwareType() const;
    // A scanner app starts or stops a scan of this channel; nothing here.
    virtual void onScanDevicesStart(app::ScannerApp& scanner);
    virtual void onScanDevicesStop(app::ScannerApp& scanner);

    void keysUpdated() override;
    void afterCreate() override;
    void afterUpdate() override;
    // Unbinds the channel's devices (they are marked changed and lose their channel link).
    void beforeDelete() override;

    // ---- scan reports, passed on to the network interface ------------------------------

    [[nodiscard]] bool isScanning(const std::string& scannerType) const override;
    void deviceDetected(const std::string& identifier, schema::Device* device,
                        const std::string& scannerType) override;
    void setScanProgress(int progress, const json::Value* info, const std::string& scannerType) override;
    void scanComplete(const std::string& scannerType) override;
    void scanError(const std::string& message, const std::string& scannerType) override;

    // ---- access -------------------------------------------------------------------------

    // The network interface's scanner of the type; null without network interface.
    app::ScannerApp* getScanner(const std::string& scannerType);
    const app::ScannerApp* getScanner(const std::string& scannerType) const;
    const std::string& getDefaultScannerType() const { return _defaultScannerType; }
    void setDefaultScannerType(const std::string& type) { _defaultScannerType = type; }
    void setNetworkInterface(NetworkInterface* networkInterface) { _networkInterface = networkInterface; }

    // The cached interface document that the meta link "iface" names; null without driver,
    // configuration or such a document. The name is not used.
    const schema::Iface* getIface(const std::string& name = std::string()) const;
    // Its meta hardwarePath; the empty text without one or while its status holds "offline".
    const std::string& getIfaceHardwarePath(const std::string& name = std::string()) const;
    static bool isRS485(const schema::Iface& iface);

    // The driver has become initialised: the network interface (once per process) and the
    // commands of this channel hear of it.
    void handleDriverInited();

    ChannelImpl& getImpl() { return *_impl; }
    const ChannelImpl& getImpl() const { return *_impl; }

private:
    // The cached document of the meta link name, or null.
    const base::JsonSchema* linkedObject(const std::string& linkName) const;

    std::unique_ptr<ChannelImpl> _impl;
    NetworkInterface* _networkInterface = nullptr;
    std::string _defaultScannerType;
};

}  // namespace tesk::driver
