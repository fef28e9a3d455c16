/*
 * Points descriptor 1 at a temporary file and puts the saved descriptor back on destruction.
 */
#include "StdoutCapture_testutil.h"

#include <unistd.h>

#include <stdexcept>

namespace tesk::test {

StdoutCapture::StdoutCapture() {
    // Text buffered earlier belongs to the real output and must leave before the switch.
    std::fflush(stdout);
    _file = std::tmpfile();
    if (!_file) throw std::runtime_error("tmpfile failed");
    _saved = ::dup(STDOUT_FILENO);
    if (_saved < 0 || ::dup2(fileno(_file), STDOUT_FILENO) < 0) throw std::runtime_error("dup failed");
}

StdoutCapture::~StdoutCapture() {
    // Buffered text has to reach the file before descriptor 1 is restored.
    std::fflush(stdout);
    ::dup2(_saved, STDOUT_FILENO);
    ::close(_saved);
    std::fclose(_file);
}

std::string StdoutCapture::peek() const {
    std::string text;
    char chunk[4096];
    off_t at = 0;
    // pread uses its own offset, so peeking does not move the position where writers continue.
    for (ssize_t n; (n = ::pread(fileno(_file), chunk, sizeof chunk, at)) > 0; at += n)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}

std::string StdoutCapture::take() {
    std::fflush(stdout);
    std::string text = peek();
    // Both descriptors share one offset, so rewinding one rewinds the other.
    if (::ftruncate(fileno(_file), 0) != 0 || ::lseek(fileno(_file), 0, SEEK_SET) < 0)
        throw std::runtime_error("cannot reset the capture file");
    return text;
}

}  // namespace tesk::test
