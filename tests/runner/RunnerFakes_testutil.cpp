/*
 * Gives ExitRecorder's static members their storage, starting as reset() leaves them.
 */
#include "RunnerFakes.h"

namespace tesk::testing {

std::atomic<int> ExitRecorder::code{-1};
std::atomic<int> ExitRecorder::calls{0};

}  // namespace tesk::testing
