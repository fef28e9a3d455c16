/*
 * Builds the reader and the writer lazily: the first call for either goes through createTask, and
 * the stored pointer answers later calls until the destructor deletes both.
 */
#include "tesk/driver/InOutProviderDefault.h"

#include "tesk/connector/In.h"
#include "tesk/connector/Out.h"

namespace tesk::driver {

InOutProviderDefault::InOutProviderDefault() = default;

InOutProviderDefault::~InOutProviderDefault() {
    // Null when the task was never requested; delete then does nothing.
    delete _in;
    delete _out;
}

base::Task* InOutProviderDefault::getInTask() {
    if (_in == nullptr) _in = createTask<connector::In>("InOutProviderDefault::getInTask");
    return _in;
}

base::Task* InOutProviderDefault::getOutTask() {
    if (_out == nullptr) _out = createTask<connector::Out>("InOutProviderDefault::getOutTask");
    return _out;
}

}  // namespace tesk::driver
