/*
 * Drives a terminal device as a blocking byte channel with a time limit on reads. open resolves
 * and checks the device and stores its descriptor, init then puts speed and raw framing on it, and
 * read and write move bytes until close. _opened guards the operations on the descriptor, and
 * _baudrate remembers what init last applied so that a repeated call costs nothing. System call
 * failures end up as a false or -1 result, with errno going to the log at most.
 */
#include "tesk/base/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/util/DateTimeUtils.h"

// Mapping of the Windows communications API used by this class:
//   CreateFile("\\.\" name)        -> open(O_RDWR | O_NOCTTY), exclusive with TIOCEXCL
//   GetCommState / SetCommState    -> tcgetattr / tcsetattr (speed, size, parity, stop bits,
//                                     raw mode, no flow control)
//   SetCommTimeouts + ReadFile     -> poll against a monotonic deadline, then read
//   PurgeComm(PURGE_RXCLEAR)       -> tcflush(TCIFLUSH)
//   EscapeCommFunction(SETDTR)     -> ioctl(TIOCMBIS, TIOCM_DTR)
// The "Windows error" in log lines carries errno.

namespace tesk::base {

namespace {

// Shared by all ports in the process; the atomic exchange in write lets exactly one caller log the
// notice, even when ports on several threads write at once.
std::atomic<bool> rs485NoticeShown{false};

bool debugOn() { return Logger::isEnabled(Logger::DEBUG); }

unsigned errorCode() { return static_cast<unsigned>(errno); }

// Success is reported through ok because CS5 is 0 on Linux, so no flag value is free to mean
// failure.
tcflag_t sizeFlag(uint32_t dataBits, bool& ok) {
    ok = true;
    switch (dataBits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        case 8: return CS8;
        default: ok = false; return CS8;
    }
}

// A device path from a document may name anything; only a character device below /dev/ is
// opened at all. The resolved path is returned so that links cannot be swapped in between.
bool resolveDevice(const std::string& path, std::string& resolved, int& error) {
    // c_str() would end at an embedded null character, so a shorter path than the one named would
    // be looked up.
    if (path.find('\0') != std::string::npos) {
        error = ENOTTY;
        return false;
    }
    // With a null buffer realpath allocates the result with malloc, hence the free deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        error = errno;
        return false;
    }
    struct stat st;
    // The prefix is tested on the resolved path: a link below /dev/ that leads elsewhere is
    // refused, while one that leads to another device below /dev/ passes.
    if (std::strncmp(real.get(), "/dev/", 5) != 0 || ::stat(real.get(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        error = ENOTTY;
        return false;
    }
    resolved = real.get();
    return true;
}

}  // namespace

SerialPort::SerialPort() = default;

SerialPort::SerialPort(const Config& config) : _config(config) {}

SerialPort::~SerialPort() { close(); }

// B0 serves as the "unsupported" answer because as a line speed it means hang up; init has to stop
// on it before it reaches tcsetattr.
unsigned int SerialPort::speedFor(uint32_t baudrate) {
    switch (baudrate) {
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        default: return B0;
    }
}

// Edits settings the caller has read from the port, so flags not named here keep their state. The
// data bits are checked before the first change, which is what leaves the settings untouched on
// failure.
bool SerialPort::setFraming(termios& tio, const Config& config) {
    bool sizeOk = false;
    tcflag_t size = sizeFlag(config.dataBits, sizeOk);
    if (!sizeOk) return false;
    // Binary mode: no input, output or line processing, no parity checking, no flow control.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                          IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    // read is only called once poll has seen data, so it never waits itself.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    // The character size is a field of several bits, so it is cleared before the new value goes
    // in. OR-ing CS7 onto CS8 would leave CS8, whose bits include those of CS7.
    tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
    if (config.parity) {
        tio.c_cflag |= PARENB;
        if (config.oddParity)
            tio.c_cflag |= PARODD;
        else
            tio.c_cflag &= ~static_cast<tcflag_t>(PARODD);
    }
    if (config.stopBits == 1) tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    if (config.stopBits == 2) tio.c_cflag |= CSTOPB;
    return true;
}

// A port that is already open is left alone and answers true, so a name set meanwhile counts only
// after close.
bool SerialPort::open() {
    if (debugOn()) Logger::debug("[SerialPort::open]Enter\n");
    if (_deviceName.empty()) {
        if (debugOn()) Logger::debug("[SerialPort::open] no interface device\n");
        return false;
    }
    if (!_opened) {
        // "ttyS0" becomes "/dev/ttyS0"; a name containing a slash is used as it stands.
        const std::string path = _deviceName.find('/') == std::string::npos ? "/dev/" + _deviceName : _deviceName;
        std::string resolved;
        int error = 0;
        int fd = InvalidHandle;
        if (resolveDevice(path, resolved, error)) {
            // Non-blocking only while opening, so that a modem line cannot hold the open.
            fd = ::open(resolved.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                error = errno;
            } else {
                struct stat st;
                // Checked again on the descriptor, since the path could have come to name
                // something else after resolveDevice looked at it. isatty also turns away
                // character devices that are no terminals, such as /dev/null.
                if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd)) {
                    ::close(fd);
                    fd = InvalidHandle;
                    error = ENOTTY;
                }
            }
        }
        // Common exit for a failed lookup, a failed open and a refused device; error holds the
        // cause because later calls may overwrite errno.
        if (fd < 0) {
            if (error == ENOENT)
                Logger::error("[SerialPort::open]Serial port does not exist %s (ERROR_FILE_NOT_FOUND)\n",
                              _deviceName.c_str());
            else if (error == ENOTTY)
                Logger::error("[SerialPort::open]Not a serial device: %s\n", _deviceName.c_str());
            else
                Logger::error("[SerialPort::open]Can't open port %s (Windows error: 0x%08x)\n", _deviceName.c_str(),
                              static_cast<unsigned>(error));
            return false;
        }
        // Not shared, as the port was opened on Windows; a failure here changes nothing else.
        (void)::ioctl(fd, TIOCEXCL);
        int flags = ::fcntl(fd, F_GETFL);
        // Back to blocking mode, because write treats EAGAIN from a full output queue as an error
        // instead of waiting.
        if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

        if (debugOn()) Logger::debug("[SerialPort::open]Handle: %d\n", fd);
        _handle = fd;
        _opened = _handle != InvalidHandle;
        if (!_opened)
            Logger::error("[SerialPort::open] error opening serial port %s: %s\n", _deviceName.c_str(),
                          std::strerror(errno));
    }
    if (debugOn()) Logger::debug("[SerialPort::open]Leave (%s)\n", _opened ? "opened" : "closed");
    return _opened;
}

bool SerialPort::init(uint32_t baudrate) {
    if (!_opened) return false;
    // A changed Config is not applied while the rate stays the same. To switch data bits at 9600,
    // close and reopen the port first: close sets _baudrate to 0, so the next init goes through.
    if (baudrate == _baudrate) return true;
    if (debugOn()) Logger::debug("[SerialPort::init]Handle: %d\n", _handle);

    termios tio;
    if (::tcgetattr(_handle, &tio) != 0) {
        if (debugOn()) Logger::debug("[SerialPort::SetSpeed] GetCommState() failed (Windows error: 0x%08x)\n", errorCode());
        return false;
    }
    speed_t speed = speedFor(baudrate);
    if (speed == B0) {
        // The port keeps its speed, and the rate last applied stays what it was.
        if (debugOn())
            Logger::debug("[SerialPort::SetSpeed] unsupported baudrate [%d], using default for interface %s\n",
                          static_cast<int>(baudrate), _deviceName.c_str());
        return false;
    }
    (void)::cfsetispeed(&tio, speed);
    (void)::cfsetospeed(&tio, speed);

    bool framed = setFraming(tio, _config);
    // setFraming reports no errno of its own, so one is set for the log line below. The
    // short-circuit in the next condition keeps rejected framing from reaching the port.
    if (!framed) errno = EINVAL;
    if (!framed || ::tcsetattr(_handle, TCSANOW, &tio) != 0) {
        if (debugOn()) Logger::debug("[SerialPort::SetSpeed] SetCommState() failed (Windows error: 0x%08x)\n", errorCode());
        return false;
    }
    // Stored only after the port accepted the settings, so a failed change of rate is tried again
    // by the next call.
    _baudrate = baudrate;
    return true;
}

// Collects bytes one at a time, polling before each, until size is reached or one deadline for the
// whole call has passed. A timeout returns the count so far, possibly 0.
int SerialPort::read(unsigned char* p, int size, int timeout) {
    if (debugOn())
        Logger::debug("[SerialPort::read]Enter (Device: %s, Size: %d, Timeout: %d)\n", _deviceName.c_str(), size,
                      timeout);
    if (!_opened) {
        if (debugOn()) Logger::debug("[SerialPort::read] interface not open: %s\n", _deviceName.c_str());
        return -1;
    }
    if (_handle == InvalidHandle) {
        if (debugOn()) Logger::debug("[SerialPort::read] invalid handle\n");
        return -1;
    }
    int64_t window = timeout < 0 ? static_cast<int64_t>(_readTimeout) : timeout;
    // A timeout of 50 allows 100 ms for the whole call, not per byte. The 64-bit window keeps the
    // doubling from overflowing.
    const int64_t deadline = static_cast<int64_t>(util::DateTimeUtils::getTimestampInMs()) + 2 * window;
    if (size < 1 || p == nullptr) {
        if (debugOn()) Logger::debug("[SerialPort::read]Leave (Read bytes: %d)\n", 0);
        return 0;
    }

    int count = 0;
    while (count < size) {
        int64_t now = static_cast<int64_t>(util::DateTimeUtils::getTimestampInMs());
        if (now > deadline) {
            if (Logger::isEnabled(Logger::TRACE2)) Logger::log(Logger::TRACE2, "[SerialPort::read]Error: timeout\n");
            return count;
        }
        int64_t remaining = deadline - now;
        // At least 1 ms, so that the last moment before the deadline does not become a busy loop;
        // at most INT_MAX, the largest wait poll can take.
        int wait = remaining < 1 ? 1 : (remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
        if (debugOn()) {
            int wanted = size - count;
            // Used for the log line only; the wait itself is not divided among the bytes.
            int perChar = wait / wanted;
            Logger::debug("[SerialPort::read]ReadFile(Size: %d, Timeout: %d; Timeout per character: %d)\n", wanted,
                          wait, perChar < 1 ? 1 : perChar);
        }
        pollfd pfd{_handle, POLLIN, 0};
        int ready = ::poll(&pfd, 1, wait);
        // A signal or an empty wait goes back to the deadline check, and the wait is computed
        // anew, so interruptions do not extend the limit.
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        ssize_t n = -1;
        if (ready > 0 && (pfd.revents & POLLIN)) {
            n = ::read(_handle, p + count, 1);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // Readable without data is the end of the line: the device has hung up.
            if (n == 0) {
                errno = EIO;
                n = -1;
            }
        } else if (ready > 0) {
            // Hang-up or error without readable data: poll succeeded and set no errno, so one is
            // supplied for the log.
            errno = EIO;
        }
        if (n < 0) {
            if (debugOn()) Logger::debug("[SerialPort::read]Error (%ld)\n", static_cast<long>(errno));
            // Bytes stored before the failure remain in p, but the result does not tell how many.
            return -1;
        }
        ++count;
        if (Logger::isEnabled(Logger::TRACE2)) Logger::log(Logger::TRACE2, "[SerialPort::read]Read bytes: %d\n", 1);
    }
    if (debugOn()) Logger::debug("[SerialPort::read]Leave (Read bytes: %d)\n", count);
    return count;
}

int SerialPort::read(Buffer& b, int timeout) {
    unsigned int size = b.getSize();
    // Capped because a size above INT_MAX could turn negative in the cast and would then read
    // nothing.
    return read(b.getData(), size > INT_MAX ? INT_MAX : static_cast<int>(size), timeout);
}

bool SerialPort::write(const unsigned char* p, unsigned int n) {
    if (n == 0) return false;
    if (!_opened) {
        std::fprintf(stderr, "[SerialPort::write] Interface not open: %s\n", _deviceName.c_str());
        return false;
    }
    // The notice does not stop the write; the bytes still go out as on an ordinary port.
    if (_rs485Mode && !rs485NoticeShown.exchange(true))
        Logger::error("[SerialPort::write] RS485 not supported (error displayed only once)\n");

    // DTR is raised before every write. The result is ignored, so a terminal without modem lines
    // can still be written to.
    int dtr = TIOCM_DTR;
    (void)::ioctl(_handle, TIOCMBIS, &dtr);
    if (debugOn()) Logger::debug("[SerialPort::write]Write bytes: %d\n", static_cast<int>(n));

    // One write on Windows; a terminal may take the bytes in parts.
    unsigned int written = 0;
    // If 6 of 10 bytes are taken, the next call starts at p + 6 with 4 left. A null p skips the
    // loop, leaving written at 0 and the result false.
    while (p != nullptr && written < n) {
        ssize_t k = ::write(_handle, p + written, n - written);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            Logger::error("[SerialPort::write] error on '%s'\n", _deviceName.c_str());
            break;
        }
        written += static_cast<unsigned int>(k);
    }
    if (debugOn())
        Logger::debug("[SerialPort::write] wrote to interface '%s' %d bytes\n", _deviceName.c_str(),
                      static_cast<int>(written));
    return written == n;
}

bool SerialPort::write(const Buffer& b) { return write(b.getData(), b.getSize()); }

// Only the input queue is dropped; output still waiting to be sent is kept.
void SerialPort::clear() {
    if (_opened) (void)::tcflush(_handle, TCIFLUSH);
}

// The rate is forgotten even when the port is already closed, so init cannot take its shortcut on
// a newly opened port. Exclusive mode belongs to the terminal rather than the descriptor, so it is
// lifted while the handle is still valid.
void SerialPort::close() {
    _baudrate = 0;
    if (!_opened) return;
    if (debugOn()) Logger::debug("Closing serial connection on %s\n", _deviceName.c_str());
    (void)::ioctl(_handle, TIOCNXCL);
    ::close(_handle);
    // With the state reset, a second close, such as the destructor's, returns early and cannot
    // close a descriptor number that has since been reused.
    _handle = InvalidHandle;
    _opened = false;
}

}  // namespace tesk::base
