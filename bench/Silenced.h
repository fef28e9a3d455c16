#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tesk::bench {

// Sends the standard output to /dev/null while it lives, so that a benchmark measures the
// writing of its log lines and not the terminal.
class Silenced {
public:
    Silenced() {
        std::fflush(stdout);
        _saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            (void)dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~Silenced() {
        std::fflush(stdout);
        if (_saved >= 0) {
            (void)dup2(_saved, STDOUT_FILENO);
            close(_saved);
        }
    }
    Silenced(const Silenced&) = delete;
    Silenced& operator=(const Silenced&) = delete;

private:
    int _saved = -1;
};

}  // namespace tesk::bench
