#pragma once
#include <cstdint>

namespace tesk::driver {

class Channel;
class Device;

// The channel's own operations beside its document: its hardware type and the scanners of
// its network interface. Belongs to its channel.
class ChannelImpl {
public:
    explicit ChannelImpl(Channel& channel) : _channel(channel) {}
    ChannelImpl(const ChannelImpl&) = delete;
    ChannelImpl& operator=(const ChannelImpl&) = delete;

    // Writes the text of Channel::determineHardwareType into the meta hardwareType when it
    // differs (marking the channel changed).
    void addHardwareType();
    // The scanner of the channel's default scanner type lists id among the existing
    // documents; nothing without network interface or scanner.
    void addToScanner(int32_t id);
    // Offers a device the platform has just created to the network interface's scanners in
    // table order; true when one claimed it.
    bool notifyDeviceCreated(Device* device);

private:
    Channel& _channel;
};

}  // namespace tesk::driver
