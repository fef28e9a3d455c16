/*
 * Loads the plug-in and has it create its task, all within the constructor, so both getters have
 * their final values once it returns. Without the library or createTask the loading stops and the
 * task stays null, while a missing setDriverMode is only reported and the task is still created.
 */
#include "runner/DriverLibrary.h"

#include <dlfcn.h>

#include <cstdio>

#include "tesk/base/Logger.h"

namespace tesk::runner {

using base::Logger;

DriverLibrary::DriverLibrary(const std::string& libraryName) : _libraryName(libraryName) { load(); }

void DriverLibrary::load() {
    const std::string file = _libraryName + ".so";
    std::printf("Load library: %s (File: %s.so)\n", _libraryName.c_str(), _libraryName.c_str());
    // RTLD_NOW makes an unresolved function fail here instead of at its first call.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read once into a variable, because dlerror clears its text when called.
        const char* error = dlerror();
        std::printf("Could not load the %s (Error: %s)\n", file.c_str(), error != nullptr ? error : "unknown");
        return;
    }
    // dlsym gives an object pointer; the entry points are functions.
    auto createTask = reinterpret_cast<CreateTaskFunction>(dlsym(handle, "createTask"));
    if (createTask == nullptr) {
        std::printf("Could not locate the function 'createTask'\n");
        return;
    }
    _setDriverMode = reinterpret_cast<SetDriverModeFunction>(dlsym(handle, "setDriverMode"));
    if (_setDriverMode == nullptr) std::printf("Could not locate the function 'setDriverMode'\n");
    _task = createTask();
    if (_task == nullptr) Logger::error("Cannot create a task\n");
}

}  // namespace tesk::runner
