#include "platform/tesk_db/impl/RequestJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tesk::db::impl {

namespace {
constexpr uint32_t kMagic = 0x31504454;  // "TDP1"
constexpr size_t kHeader = 4 + 4 + 4 + 8;
// Far above any request the transports take, far below what a damaged length could claim.
constexpr uint32_t kMaxPayload = 64u << 20;
// Space given back once this much was written since the file was last cut.
constexpr off_t kKeepBytes = 1 << 20;

uint64_t checksum(uint32_t generation, const char* data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (int i = 0; i < 4; ++i) mix(static_cast<unsigned char>(generation >> (8 * i)));
    for (size_t i = 0; i < size; ++i) mix(static_cast<unsigned char>(data[i]));
    return hash;
}

template <typename T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& out, const std::string& text) {
    put(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// Reads from a payload; every read is bounded by what is left of it.
struct Reader {
    const char* at;
    const char* end;
    template <typename T>
    bool get(T& value) {
        if (static_cast<size_t>(end - at) < sizeof value) return false;
        std::memcpy(&value, at, sizeof value);
        at += sizeof value;
        return true;
    }
    bool getText(std::string& text) {
        uint32_t size = 0;
        if (!get(size) || static_cast<size_t>(end - at) < size) return false;
        text.assign(at, size);
        at += size;
        return true;
    }
};
}  // namespace

RequestJournal::~RequestJournal() { close(); }

bool RequestJournal::open(const std::string& path) {
    close();
    _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (_fd < 0) return fail("open");
    // It holds secrets in the clear until the store has them.
    (void)::fchmod(_fd, 0600);
    _offset = 0;
    _generation = 1;
    _used = true;
    _secret = true;
    return true;
}

void RequestJournal::close() {
    if (_fd >= 0) (void)::close(_fd);
    _fd = -1;
}

bool RequestJournal::append(const std::vector<Record>& records) {
    if (_fd < 0) {
        _error = "journal not open";
        return false;
    }
    std::string out;
    std::string payload;
    for (const Record& record : records) {
        payload.clear();
        put(payload, record.seq);
        put(payload, static_cast<uint8_t>(record.secret ? 1 : 0));
        put(payload, static_cast<int32_t>(record.change));
        put(payload, record.httpStatus);
        putText(payload, record.request);
        putText(payload, record.url);
        putText(payload, record.body);
        putText(payload, record.updated);
        put(out, kMagic);
        put(out, _generation);
        put(out, static_cast<uint32_t>(payload.size()));
        put(out, checksum(_generation, payload.data(), payload.size()));
        out.append(payload);
        _secret = _secret || record.secret;
    }
    // Written over what the last clear left: older records end the reading by their generation.
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pwrite(_fd, out.data() + done, out.size() - done, _offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("write");
        done += static_cast<size_t>(n);
    }
    _offset += static_cast<off_t>(out.size());
    _used = true;
    return true;
}

bool RequestJournal::truncate() {
    _secret = true;
    _used = true;
    return clear();
}

bool RequestJournal::clear() {
    if (_fd < 0 || !_used) return true;
    // Cutting the file costs more than writing it: it is cut only to give back what held a secret
    // (or much space), else its first record is made unreadable and the next ones are written over it.
    if (_secret || _offset > kKeepBytes) {
        if (::ftruncate(_fd, 0) != 0) return fail("empty");
        _secret = false;
    } else {
        const uint32_t none = 0;
        if (::pwrite(_fd, &none, sizeof none, 0) != static_cast<ssize_t>(sizeof none)) return fail("empty");
    }
    _offset = 0;
    ++_generation;
    _used = false;
    return true;
}

bool RequestJournal::read(std::vector<Record>& records, bool& torn) {
    torn = false;
    if (_fd < 0) {
        _error = "journal not open";
        return false;
    }
    std::string content;
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(_fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("read");
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    size_t at = 0;
    uint32_t first = 0;
    while (content.size() - at >= kHeader) {
        uint32_t magic = 0;
        uint32_t generation = 0;
        uint32_t size = 0;
        uint64_t sum = 0;
        std::memcpy(&magic, content.data() + at, 4);
        std::memcpy(&generation, content.data() + at + 4, 4);
        std::memcpy(&size, content.data() + at + 8, 4);
        std::memcpy(&sum, content.data() + at + 12, 8);
        if (at == 0) first = generation;
        if (magic != kMagic || generation != first || size > kMaxPayload || content.size() - at - kHeader < size ||
            checksum(generation, content.data() + at + kHeader, size) != sum)
            break;
        Reader reader{content.data() + at + kHeader, content.data() + at + kHeader + size};
        Record record;
        uint8_t secret = 0;
        int32_t change = 0;
        if (!reader.get(record.seq) || !reader.get(secret) || !reader.get(change) || !reader.get(record.httpStatus) ||
            !reader.getText(record.request) || !reader.getText(record.url) || !reader.getText(record.body) ||
            !reader.getText(record.updated) || change < Record::DC_None || change > Record::DC_Delete)
            break;
        record.secret = secret != 0;
        record.change = static_cast<Record::DocumentChange>(change);
        records.push_back(std::move(record));
        at += kHeader + size;
    }
    // Only the first generation counts: what follows it is older and was in the store already,
    // unless it begins as one more record of that generation, which the end of the process cut.
    const size_t left = content.size() - at;
    uint32_t magic = 0;
    uint32_t generation = first;
    if (left >= 4) std::memcpy(&magic, content.data() + at, 4);
    if (left >= 8) std::memcpy(&generation, content.data() + at + 4, 4);
    torn = left > 0 && (left < 4 || magic == kMagic) && (at == 0 || generation == first);
    return true;
}

bool RequestJournal::fail(const char* what) {
    _error = std::string(what) + ": " + std::generic_category().message(errno);
    return false;
}

}  // namespace tesk::db::impl
