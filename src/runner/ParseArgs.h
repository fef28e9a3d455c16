#pragma once
#include <string>

namespace tesk::runner {

class Runner;

// Reads the command line into the runner: -1 when the runner is to run, 0 after "help" (the
// description is on standard error), 1 when "lib" is missing or the command line cannot be
// read. Unknown options are named on standard output and skipped. The value of "password" is
// overwritten in argv once read, so that the process's arguments no longer show it.
[[nodiscard]] int parseArgs(int argc, char** argv, Runner& runner);

// The library name without its ".so" when that ends it, then the same for ".dll".
[[nodiscard]] std::string cleanLibraryName(const std::string& name);


}  // namespace tesk::runner
