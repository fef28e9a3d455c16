#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/LnsObjectServer/LnsObjects.h"

namespace lns {

namespace impl {
class PlatformState;
}

// The platform calls around the object server: COM start, the class object, the catalog, the
// installation's registry text, the registration of the object server and the wait for it,
// and the conversion of texts. This is the Linux form: the object server is the in-memory one
// of a description file (read at the first class-object request), registration starts no
// process (it is recorded, and a description that says so makes the class available), and
// the wait returns at once. Every call is recorded (LnsSimControl.h reads the record). One
// thread at a time.
class Platform {
public:
    static constexpr int32_t maxRegistryText = 260;  // bytes, with the terminator
    static constexpr int32_t waitShowNormal = 1;

    Platform();
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // The process's platform, the one the driver's database manager uses.
    static Platform& process();

    // The description file of the object server; read again at the next class-object request.
    void setDescriptionFile(const std::string& path);

    int32_t coInitialize();
    // S_Ok and the class object of the object server, or RegDbE_ClassNotReg and null when it
    // is not registered (or its description is missing or refused).
    int32_t getClassObject(std::shared_ptr<ClassObject>& out);
    // S_Ok and the catalog, or RegDbE_ClassNotReg and null.
    int32_t createCatalog(std::shared_ptr<ResourceCatalog>& out);
    // A text value of HKEY_LOCAL_MACHINE key; false when absent or longer than
    // maxRegistryText bytes with its terminator (out is then empty).
    bool readRegistryText(const std::string& key, const std::string& name, std::string& out);
    // Starts a program (verb, file, parameters, show mode); the process handle, 0 when none.
    int64_t startProcess(const std::string& verb, const std::string& file, const std::string& parameters,
                         int32_t show);
    // Waits for the process at most timeoutMs; 0 when it ended.
    int32_t waitForProcess(int64_t process, int32_t timeoutMs);

    // UTF-8 and UTF-16. Bytes that are no UTF-8, and lone surrogates, become U+FFFD.
    static Text toWide(const std::string& text);
    static std::string toNarrow(const Text& text);

private:
    friend class SimControl;

    std::unique_ptr<impl::PlatformState> _state;
};

}  // namespace lns
