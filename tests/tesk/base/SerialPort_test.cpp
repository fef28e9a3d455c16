/*
 * Exercises SerialPort against a pseudo-terminal, so opening, line settings, reads and writes go
 * through real kernel descriptors without hardware. The fixture holds both ends: the port opens
 * the slave by path, the test acts as the device on the master, and the settings the port made are
 * read back through the test's own slave descriptor. A port is named, opened and then initialised,
 * in that order, before bytes can flow. The two tests on speed and framing need no terminal, as
 * they call static functions on plain values.
 */
#include "tesk/base/SerialPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "StdoutCapture_testutil.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"

using tesk::base::Buffer;
using tesk::base::Logger;
using tesk::base::SerialPort;
using tesk::test::StdoutCapture;

namespace {

// A pseudo-terminal pair: the port opens the slave by name, the test plays the device on the
// master and looks at the slave's settings through its own descriptor.
class SerialPortTest : public ::testing::Test {
protected:
    // The log level is saved before openpty can fail, because TearDown runs even after a fatal
    // failure here and writes the saved value back.
    void SetUp() override {
        _level = Logger::_logLevel;
        // openpty is given no buffer length, so the array must be large enough for the slave's
        // path.
        char name[128];
        ASSERT_EQ(::openpty(&_master, &_slave, name, nullptr, nullptr), 0);
        _slaveName = name;
    }
    void TearDown() override {
        // The hang-up test closes the master itself and sets _master to -1; closing the old number
        // again could hit a descriptor that has since been reused.
        if (_master >= 0) ::close(_master);
        ::close(_slave);
        Logger::_logLevel = _level;
    }

    // The assertions return from this helper only: after a failure the test is marked failed, but
    // its body carries on.
    void openPort(SerialPort& port, uint32_t baudrate = 9600) {
        port.setDeviceName(_slaveName);
        ASSERT_TRUE(port.open());
        ASSERT_TRUE(port.init(baudrate));
    }
    // The port has to be initialised first: a slave still in canonical mode would not report input
    // before a line end, and the poll would run into its 5 s limit.
    void deviceSends(const std::string& bytes) {
        ASSERT_EQ(::write(_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Wait until the bytes have reached the slave's input.
        pollfd pfd{_slave, POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
    }
    // Loops because one read may deliver fewer bytes than asked for. The result is shorter than n
    // after 5 s of silence or a read error, and it can be longer, since each read takes up to 256
    // bytes; comparing it with the expected text therefore also shows surplus bytes that came
    // along.
    std::string deviceReceives(size_t n) {
        std::string got;
        while (got.size() < n) {
            pollfd pfd{_master, POLLIN, 0};
            if (::poll(&pfd, 1, 5000) != 1) break;
            char chunk[256];
            ssize_t k = ::read(_master, chunk, sizeof chunk);
            if (k <= 0) break;
            got.append(chunk, static_cast<size_t>(k));
        }
        return got;
    }
    // Both slave descriptors refer to the same terminal, so this sees what the port has set.
    // EXPECT is used because ASSERT cannot return from a function with a result.
    termios slaveSettings() {
        termios tio{};
        EXPECT_EQ(::tcgetattr(_slave, &tio), 0);
        return tio;
    }
    speed_t slaveSpeed() {
        termios tio = slaveSettings();
        return ::cfgetospeed(&tio);
    }

    int _master = -1;
    int _slave = -1;
    std::string _slaveName;
    int32_t _level = Logger::INFO;
};

// The cast cuts off fractions: a wait of 59.9 ms counts as 59, so a lower bound of 60 asks for 60
// full milliseconds.
long elapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// B0 is the answer for a rate that is not supported. 115200 belongs to that group here, and 9601
// shows that a rate is not rounded to its neighbour 9600.
TEST(SerialPortSpeed, OnlyTheListedRatesHaveASpeed) {
    const struct {
        uint32_t baudrate;
        speed_t speed;
    } cases[] = {
        {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},
        {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600},
        {0, B0},         {110, B0},       {115200, B0},    {9601, B0},      {0xFFFFFFFFu, B0},
    };
    for (const auto& c : cases) EXPECT_EQ(SerialPort::speedFor(c.baudrate), c.speed) << c.baudrate;
}

TEST_F(SerialPortTest, OpenAcceptsOnlyTerminalDevices) {
    // mkstemp replaces the X characters in place, so the name must be a writable array. Just the
    // path is needed, hence the early close.
    char file[] = "/tmp/tesk_serial_XXXXXX";
    int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string link = std::string(file) + "_link";
    ASSERT_EQ(::symlink(_slaveName.c_str(), link.c_str()), 0);

    // An empty `logged` demands that open prints nothing; any other text has to appear somewhere
    // in the output. NulInside passes its length of 12 explicitly (9 characters, the NUL, 2 more),
    // because a plain literal would end at the NUL. C calls see just "/dev/null" of it, which is a
    // character device but no terminal.
    const struct {
        const char* name;
        std::string device;
        bool opens;
        const char* logged;
    } cases[] = {
        {"Empty", "", false, ""},
        {"Missing", "/dev/tesk-no-such-port", false, "Serial port does not exist /dev/tesk-no-such-port"},
        {"WindowsNameBelowDev", "COM3", false, "Serial port does not exist COM3"},
        {"RegularFile", file, false, "Not a serial device"},
        {"Directory", "/dev", false, "Not a serial device"},
        {"CharacterDeviceButNoTerminal", "/dev/null", false, "Not a serial device"},
        {"NulInside", std::string("/dev/null\0/x", 12), false, "Not a serial device"},
        {"Pty", _slaveName, true, ""},
        {"LinkToPty", link, true, ""},
    };
    for (const auto& c : cases) {
        SerialPort port;
        port.setDeviceName(c.device);
        StdoutCapture capture;
        EXPECT_EQ(port.open(), c.opens) << c.name;
        EXPECT_EQ(port.isOpened(), c.opens) << c.name;
        std::string log = capture.take();
        if (*c.logged)
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
        else
            EXPECT_EQ(log, "") << c.name;
        // Opening again while open keeps the port.
        if (c.opens) {
            EXPECT_TRUE(port.open()) << c.name;
        }
    }
    ::unlink(link.c_str());
    ::unlink(file);
}

// setFraming edits a termios value in memory, so flags a pty would not keep, such as parity and 7
// data bits, can be checked here.
TEST(SerialPortFraming, ConfigBecomesRawTerminalSettings) {
    // Start from cooked settings with flow control and odd parity, as a port may be found.
    termios found{};
    found.c_iflag = ICRNL | IXON | IXOFF | INPCK | ISTRIP;
    found.c_oflag = OPOST | ONLCR;
    found.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    found.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS;
    // Starts at a value other than 0, so that the 0 expected below proves setFraming wrote it.
    found.c_cc[VMIN] = 1;
    // FiveBitsStopsKept asks for 3 stop bits, which is neither 1 nor 2, so CSTOPB stays set as it
    // was found. In EightNoneOne both parity bits likewise stay as found.
    const struct {
        const char* name;
        SerialPort::Config config;
        tcflag_t size;
        bool parity;
        bool odd;
        bool twoStops;
    } cases[] = {
        {"EightNoneOne", {false, false, 8, 1, 0}, CS8, true, true, false},  // parity flag off: parity kept
        {"SevenEvenTwo", {true, false, 7, 2, 0}, CS7, true, false, true},
        {"EightOddOne", {true, true, 8, 1, 0}, CS8, true, true, false},
        {"FiveBitsStopsKept", {true, false, 5, 3, 0}, CS5, true, false, true},
        {"SixBits", {true, false, 6, 1, 0}, CS6, true, false, false},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy; otherwise a flag cleared by one row could hide that
        // the next row fails to clear it.
        termios tio = found;
        ASSERT_TRUE(SerialPort::setFraming(tio, c.config)) << c.name;
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size) << c.name;
        EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.parity) << c.name;
        EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.odd) << c.name;
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStops) << c.name;
        // One comparison covers three flags: CRTSCTS must be gone, while CLOCAL and CREAD, which
        // are not set in `found`, must have been added.
        EXPECT_EQ(tio.c_cflag & (CRTSCTS | CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD)) << c.name;
        EXPECT_EQ(tio.c_iflag, 0u) << c.name;
        EXPECT_EQ(tio.c_oflag & OPOST, 0u) << c.name;
        EXPECT_EQ(tio.c_lflag, 0u) << c.name;
        // With VMIN at 0 a read may end without data instead of waiting indefinitely for a first
        // byte.
        EXPECT_EQ(tio.c_cc[VMIN], 0) << c.name;
    }
    // 4 and 9 lie just outside the accepted range of 5 to 8. A refused config must leave the
    // control flags as they were.
    for (uint32_t bits : {0u, 4u, 9u}) {
        termios tio = found;
        SerialPort::Config config;
        config.dataBits = bits;
        EXPECT_FALSE(SerialPort::setFraming(tio, config)) << bits;
        EXPECT_EQ(tio.c_cflag, found.c_cflag) << bits;
    }
}

// A pty keeps speed, stop bits and the raw flags (it forces 8 bits without parity).
TEST_F(SerialPortTest, InitAppliesSpeedAndFramingToThePort) {
    SerialPort port;
    port.setDeviceName(_slaveName);
    ASSERT_TRUE(port.open());
    // The stop bits go from 2 to 1 and back to 2, so CSTOPB has to be cleared as well as set.
    // Every row also changes the rate, because init does not apply a rate again that is already in
    // force.
    const struct {
        uint32_t baudrate;
        uint32_t stopBits;
        speed_t speed;
    } cases[] = {{9600, 2, B9600}, {300, 1, B300}, {57600, 2, B57600}};
    for (const auto& c : cases) {
        SerialPort::Config config;
        config.stopBits = c.stopBits;
        port.setConfig(config);
        ASSERT_TRUE(port.init(c.baudrate)) << c.baudrate;
        EXPECT_EQ(port.getBaudrate(), c.baudrate);
        termios tio = slaveSettings();
        EXPECT_EQ(::cfgetospeed(&tio), c.speed) << c.baudrate;
        EXPECT_EQ(::cfgetispeed(&tio), c.speed) << c.baudrate;
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stopBits == 2) << c.baudrate;
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.baudrate;
    }
}

TEST_F(SerialPortTest, InitRefusesWhatThePortCannotHave) {
    SerialPort closed;
    EXPECT_FALSE(closed.init(9600));

    SerialPort port;
    openPort(port, 9600);
    // The notice about the unsupported rate is looked for with the level at DEBUG; the level goes
    // back right after the block.
    Logger::_logLevel = Logger::DEBUG;
    {
        StdoutCapture capture;
        EXPECT_FALSE(port.init(115200));
        EXPECT_NE(capture.take().find("[SerialPort::SetSpeed] unsupported baudrate [115200], using default for "
                                      "interface " + _slaveName),
                  std::string::npos);
    }
    Logger::_logLevel = _level;
    // The rate the port remembers and the rate the terminal has must both survive the refusal.
    EXPECT_EQ(port.getBaudrate(), 9600u);
    EXPECT_EQ(slaveSpeed(), B9600);

    SerialPort::Config nineBits;
    nineBits.dataBits = 9;
    port.setConfig(nineBits);
    // 4800 is a supported rate, so the nine data bits alone cause this refusal, and 4800 must not
    // be remembered.
    EXPECT_FALSE(port.init(4800));
    EXPECT_EQ(port.getBaudrate(), 9600u);

    // The rate already applied is not applied again: settings changed behind the port stay.
    termios tio = slaveSettings();
    ::cfsetospeed(&tio, B1200);
    // cfsetospeed changes just the local struct; this call puts it on the terminal, through a
    // descriptor the port knows nothing about.
    ASSERT_EQ(::tcsetattr(_slave, TCSANOW, &tio), 0);
    EXPECT_TRUE(port.init(9600));
    EXPECT_EQ(slaveSpeed(), B1200);

    // close forgets the rate, so the next init applies it again.
    port.close();
    EXPECT_EQ(port.getBaudrate(), 0u);
    // Replaces the nine-bit config that init refused above before the port is initialised again.
    port.setConfig(SerialPort::Config());
    openPort(port, 9600);
    EXPECT_EQ(slaveSpeed(), B9600);
}

TEST_F(SerialPortTest, BytesTravelUnchangedBothWays) {
    SerialPort port;
    openPort(port);
    // Line ends, XON/XOFF, interrupt and NUL characters pass as plain data.
    const std::string bytes("\x00\r\n\x11\x13\x03\x7f\xff hello", 13);
    // On a cooked line output processing would turn \n into \r\n, and on the way back \r would
    // become \n, \x03 would raise an interrupt and \x11 and \x13 would be taken as flow control.
    ASSERT_TRUE(port.write(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<unsigned int>(bytes.size())));
    EXPECT_EQ(deviceReceives(bytes.size()), bytes);

    deviceSends(bytes);
    unsigned char got[13] = {};
    EXPECT_EQ(port.read(got, 13, 1000), 13);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 13), bytes);

    Buffer out(reinterpret_cast<const unsigned char*>("ping"), 4);
    ASSERT_TRUE(port.write(out));
    EXPECT_EQ(deviceReceives(4), "ping");
    deviceSends("pong");
    // This overload takes no count; the buffer is created with the 4 bytes that are expected.
    Buffer in(4);
    EXPECT_EQ(port.read(in, 1000), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.getData()), in.getSize()), "pong");
}

TEST_F(SerialPortTest, ReadEndsAtTwiceTheTimeout) {
    SerialPort port;
    openPort(port);
    // Used when read is given -1: the NothingWithDefaultTimeout row then lasts at least 2 * 30 =
    // 60 ms.
    port.setReadTimeout(30);
    // A read that runs out of time returns the bytes it has, not an error: TwoOfFour gets 2 after
    // at least 2 * 100 = 200 ms. AllArriveEarly would need 4000 ms if it waited its time out,
    // which the upper bound below rules out.
    const struct {
        const char* name;
        std::string sent;
        int size;
        int timeout;
        int result;
        long atLeastMs;
    } cases[] = {
        {"TwoOfFour", "ab", 4, 100, 2, 200},
        {"NothingWithDefaultTimeout", "", 2, -1, 0, 60},
        {"AllArriveEarly", "abcd", 4, 2000, 4, 0},
        {"NothingAsked", "", 0, 1000, 0, 0},
    };
    for (const auto& c : cases) {
        // deviceSends returns once input is readable, and the clock starts after it, so the time
        // measured is that of read alone.
        if (!c.sent.empty()) deviceSends(c.sent);
        unsigned char got[8] = {};
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(port.read(got, c.size, c.timeout), c.result) << c.name;
        long took = elapsedMs(start);
        EXPECT_GE(took, c.atLeastMs) << c.name;
        EXPECT_LT(took, 4000) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), static_cast<size_t>(c.result)),
                  c.sent.substr(0, static_cast<size_t>(c.result)))
            << c.name;
    }
}

TEST_F(SerialPortTest, ReadFailsOnAClosedPortOrAHungUpLine) {
    SerialPort port;
    unsigned char got[4];
    EXPECT_EQ(port.read(got, 4, 10), -1);

    openPort(port);
    ::close(_master);
    _master = -1;
    // A hung-up line gives -1, which callers can tell from a timeout, where the result is the
    // number of bytes received, possibly 0.
    EXPECT_EQ(port.read(got, 4, 1000), -1);
    // The failed read leaves the port open; closing it is up to the caller.
    EXPECT_TRUE(port.isOpened());
    port.close();
    EXPECT_EQ(port.read(got, 4, 10), -1);
}

TEST_F(SerialPortTest, ClearDiscardsReceivedBytes) {
    SerialPort port;
    openPort(port);
    deviceSends("stale");
    port.clear();
    deviceSends("x");
    unsigned char got[4] = {};
    // Asks for 4 bytes although one is due: had "stale" survived, the result would be 4 and the
    // first byte 's'.
    EXPECT_EQ(port.read(got, 4, 20), 1);
    EXPECT_EQ(got[0], 'x');
}

TEST_F(SerialPortTest, WriteRefusals) {
    SerialPort port;
    port.setDeviceName("/dev/ttyS99");
    const unsigned char byte = 'a';
    // This refusal is written to stderr, so StdoutCapture would not see it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(port.write(&byte, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SerialPort::write] Interface not open: /dev/ttyS99\n");

    openPort(port);
    // Writing nothing counts as a failure even on an open port, for a zero length as well as for
    // an empty Buffer.
    EXPECT_FALSE(port.write(&byte, 0));
    EXPECT_FALSE(port.write(Buffer()));
}

TEST_F(SerialPortTest, Rs485NoticeIsShownOnceAndTheWriteGoesOn) {
    SerialPort port;
    openPort(port);
    port.setRs485Mode(true);
    const unsigned char byte = 'z';
    // Has to start before the first write, since the notice is not repeated later.
    StdoutCapture capture;
    EXPECT_TRUE(port.write(&byte, 1));
    EXPECT_TRUE(port.write(&byte, 1));
    std::string log = capture.take();
    const std::string notice = "[SerialPort::write] RS485 not supported (error displayed only once)";
    ASSERT_NE(log.find(notice), std::string::npos);
    // Searches again from one character past the first match; npos means that the second write
    // added no further notice.
    EXPECT_EQ(log.find(notice, log.find(notice) + 1), std::string::npos);
    EXPECT_EQ(deviceReceives(2), "zz");
}

}  // namespace
