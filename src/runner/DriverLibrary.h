#pragma once
#include <string>

namespace tesk::base {
class Task;
}

namespace tesk::runner {

// The driver plug-in, loaded on construction and never unloaded. Its two C entry points:
//   Task* createTask()                          a new driver task, owned by the caller
//   void setDriverMode(Task*, const char* mode) stores the mode in that driver
// Platform mapping: the library is name + ".so" opened with dlopen (RTLD_NOW), the entry
// points come from dlsym and failures read dlerror. A name without "/" is searched as dlopen
// does: LD_LIBRARY_PATH, then the runner's own run path (the build's lib folder).
class DriverLibrary {
public:
    using CreateTaskFunction = base::Task* (*)();
    using SetDriverModeFunction = void (*)(base::Task*, const char*);

    // Loads the library and creates the task, writing what happens; a failure leaves the task
    // null.
    explicit DriverLibrary(const std::string& libraryName);
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    const std::string& getLibraryName() const { return _libraryName; }
    // The plug-in's task, owned by the caller of createTask (the runner); null on failure.
    base::Task* getTask() const { return _task; }
    // Null when the plug-in has no such entry point.
    SetDriverModeFunction getSetDriverMode() const { return _setDriverMode; }

private:
    void load();

    std::string _libraryName;
    base::Task* _task = nullptr;
    SetDriverModeFunction _setDriverMode = nullptr;
};

}  // namespace tesk::runner
