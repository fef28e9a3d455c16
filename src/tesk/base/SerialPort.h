#pragma once
#include <cstdint>
#include <string>

struct termios;

namespace tesk::base {

class Buffer;

// A blocking serial-port channel: opens a named port, sets speed and framing, reads a number
// of bytes within a time limit and writes bytes. A port belongs to one thread.
//
// On Linux the port is a terminal device: the name is a device path ("/dev/ttyUSB0"); a name
// without a slash is taken below "/dev/", as the Windows name was below "\\.\".
class SerialPort {
public:
    // Framing applied by init.
    struct Config {
        bool parity = false;
        // Odd when set, even when not; only with parity.
        bool oddParity = false;
        uint32_t dataBits = 8;
        // 1 or 2; other values keep the port's current setting.
        uint32_t stopBits = 1;
        uint32_t reserved = 0;
    };

    // The handle of a closed port.
    static constexpr int InvalidHandle = -1;

    SerialPort();
    explicit SerialPort(const Config& config);
    // Closes the port.
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    void setDeviceName(const std::string& name) { _deviceName = name; }
    const std::string& getDeviceName() const { return _deviceName; }
    // Applied by the next init that changes the rate.
    void setConfig(const Config& config) { _config = config; }
    const Config& getConfig() const { return _config; }
    // Stored for the user; no operation applies it.
    void setDefaultBaudrate(uint32_t baudrate) { _defaultBaudrate = baudrate; }
    uint32_t getDefaultBaudrate() const { return _defaultBaudrate; }
    // Milliseconds used by read when it is given a negative timeout.
    void setReadTimeout(uint32_t ms) { _readTimeout = ms; }
    uint32_t getReadTimeout() const { return _readTimeout; }
    void setRs485Mode(bool on) { _rs485Mode = on; }
    bool isRs485Mode() const { return _rs485Mode; }
    // The rate last applied by init; 0 before and after close.
    uint32_t getBaudrate() const { return _baudrate; }
    bool isOpened() const { return _opened; }

    // Opens the device for reading and writing; speed and framing follow with init. Only a
    // terminal device below /dev/ is opened (the path with its links resolved must lie there,
    // name a character device, and be a terminal once open). True when the port is open.
    [[nodiscard]] bool open();
    // Applies baudrate (300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400 or 57600) and the
    // framing of the configuration. The rate already applied is true at once. False when the
    // port is not open, the rate is not one of these, or the port refuses the settings; the
    // rate last applied then stays.
    [[nodiscard]] bool init(uint32_t baudrate);
    // Reads size bytes into p within twice the timeout in milliseconds (the read timeout when
    // negative). Returns the bytes read, fewer on timeout; -1 when the port is not open or
    // reading fails.
    [[nodiscard]] int read(unsigned char* p, int size, int timeout);
    // As above into the buffer's existing bytes, as many as its size.
    [[nodiscard]] int read(Buffer& b, int timeout);
    // Writes the n bytes; true when all were written. False for n 0 or a closed port.
    [[nodiscard]] bool write(const unsigned char* p, unsigned int n);
    [[nodiscard]] bool write(const Buffer& b);
    // Discards what the port has received and not yet been read.
    void clear();
    // Closes the port; may be called in any state.
    void close();

    // The termios speed constant of a supported rate; B0 (0) for any other.
    static unsigned int speedFor(uint32_t baudrate);
    // Writes raw binary mode without flow control and the framing of config into settings;
    // false, settings untouched, for data bits outside 5..8.
    [[nodiscard]] static bool setFraming(termios& settings, const Config& config);

private:
    int _handle = InvalidHandle;
    std::string _deviceName;
    uint32_t _baudrate = 0;
    uint32_t _defaultBaudrate = 2400;
    uint32_t _readTimeout = 50;
    bool _rs485Mode = false;
    bool _opened = false;
    Config _config;
};

}  // namespace tesk::base
