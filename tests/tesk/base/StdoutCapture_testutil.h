#pragma once
#include <cstdio>
#include <string>

namespace tesk::test {

// Redirects standard output (the file descriptor, so every writer is caught) into a temporary
// file until destroyed.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Flushes stdout, returns what was written since the last take and starts afresh.
    std::string take();
    // What has reached the file so far, without flushing stdout first.
    std::string peek() const;

private:
    std::FILE* _file;
    int _saved;
};

}  // namespace tesk::test
