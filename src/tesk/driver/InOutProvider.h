#pragma once
#include <exception>
#include <string>

namespace tesk::base {
class Task;
}

namespace tesk::driver {

// Gives the driver its transport: the in task, whose router carries incoming requests to the
// driver, and the out task, to which everything the driver sends outward is delivered. Each
// provider creates its tasks on first request and owns them: they are deleted with it.
class InOutProvider {
public:
    InOutProvider() = default;
    InOutProvider(const InOutProvider&) = delete;
    InOutProvider& operator=(const InOutProvider&) = delete;
    virtual ~InOutProvider();

    // The provider of a run mode, owned by the caller; null when memory runs out.
    //   standalone  mqtt   provider                       run mode
    //   false       false  InOutProviderDefault           socket, TCP
    //   false       true   InOutProviderMqtt              MQTT-Tesk
    //   true        true   InOutProviderStandaloneMqtt    MQTT-Oribel
    //   true        false  InOutProviderStandalone        standalone
    [[nodiscard]] static InOutProvider* create(bool standalone, bool mqtt);

    // The in and out tasks, created on the first call and the same afterwards; the provider
    // keeps them. Null when the task cannot be made.
    [[nodiscard]] virtual base::Task* getInTask() = 0;
    [[nodiscard]] virtual base::Task* getOutTask() = 0;

    // The request file of the standalone master; set before the tasks are asked for.
    const std::string& getCfgFile() const { return _cfgFile; }
    void setCfgFile(const std::string& cfgFile) { _cfgFile = cfgFile; }

protected:
    // A new T made of the arguments, or null when making it threw (logged with where): the
    // tasks are handed to the host program, which no exception may reach.
    template <class T, class... Args>
    static T* createTask(const char* where, const Args&... args) noexcept {
        try {
            return new T(args...);
        } catch (const std::exception& e) {
            logCreateFailure(where, e.what());
        } catch (...) {
            logCreateFailure(where, "unknown exception");
        }
        return nullptr;
    }
    static void logCreateFailure(const char* where, const char* what) noexcept;

private:
    std::string _cfgFile;
};

}  // namespace tesk::driver
