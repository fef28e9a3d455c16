#include <cstdio>

#include "runner/ParseArgs.h"
#include "runner/ProcessExit.h"
#include "runner/Runner.h"
#include "runner/SigintWaiter.h"

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the mask and only the Ctrl-C
    // thread ever takes SIGINT and SIGTERM.
    tesk::runner::SigintWaiter::block();
    tesk::runner::Runner runner;
    const int argRes = tesk::runner::parseArgs(argc, argv, runner);
    if (argRes >= 0) {
        std::fprintf(stderr, "Could not start runner, argRes: %d\n", argRes);
        tesk::runner::exitNow(argRes);
    }
    return runner.run();
}
