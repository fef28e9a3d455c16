/*
 * Answers the platform calls from a model built out of a JSON description file. The calls that
 * need an answer from the model first run ensureLoaded, which reads the file once and keeps either
 * the model or the reason for its refusal. The class object, the catalog and the registry text
 * then come from that same model, so a registration set by startProcess shows at the next
 * getClassObject. Calls are noted in the journal before any loading starts.
 */
#include "platform/LnsObjectServer/LnsPlatform.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/LnsObjectServer/impl/Loader.h"
#include "platform/LnsObjectServer/impl/PlatformState.h"
#include "platform/LnsObjectServer/impl/Utf.h"
#include "tesk/base/Logger.h"

namespace lns {

using tesk::base::Logger;

namespace impl {

namespace {

// Holds a share of the model, so the server stays alive even after the platform has dropped or
// replaced its own model. No new server is built here: the instance is the one server node of the
// model.
class ClassObjectNode : public ClassObject {
public:
    explicit ClassObjectNode(std::shared_ptr<Model> model) : _model(std::move(model)) {}
    int32_t createInstance(std::shared_ptr<ObjectServer>& out) override {
        _model->record("ClassObject.createInstance");
        out = _model->share<ObjectServer>(&_model->server);
        return S_Ok;
    }

private:
    std::shared_ptr<Model> _model;
};

}  // namespace

void PlatformState::ensureLoaded() {
    if (fileRead) return;
    // Set before the read, so a missing or refused file is not tried again at each call;
    // setDescriptionFile clears it.
    fileRead = true;
    model.reset();
    refusal.clear();
    struct stat info {};
    // Type and size are checked before opening, so a folder is refused and an oversized file never
    // gets into memory.
    if (::stat(descriptionFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        refusal = "the description file '" + descriptionFile + "' cannot be read";
    } else if (static_cast<std::size_t>(info.st_size) > maxDescriptionBytes) {
        refusal = "the description file '" + descriptionFile + "' is larger than 16 MiB";
    } else {
        std::ifstream in(descriptionFile, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // A failed open leaves the stream failed but not at its end, which is the state tested
        // here. The result of load is not needed, since a failure leaves its reason in refusal for
        // the log below.
        if (!in.good() && !in.eof()) refusal = "the description file '" + descriptionFile + "' cannot be read";
        else (void)load(text.str());
    }
    if (!refusal.empty() && Logger::isEnabled(Logger::ERROR))
        Logger::error("[lns::Platform] The LNS object server is not installed: %s\n", refusal.c_str());
}

bool PlatformState::load(const std::string& text) {
    // A failure leaves model null, so the previous description does not live on behind a refused
    // one.
    model = loadDescription(text, journal, refusal);
    return model != nullptr;
}

}  // namespace impl

Platform::Platform() : _state(std::make_unique<impl::PlatformState>()) {}
// Defined here because the unique_ptr can only delete PlatformState where that type is complete.
Platform::~Platform() = default;

Platform& Platform::process() {
    static Platform platform;
    return platform;
}

void Platform::setDescriptionFile(const std::string& path) {
    _state->descriptionFile = path;
    _state->fileRead = false;
}

int32_t Platform::coInitialize() {
    _state->note("CoInitialize");
    return S_Ok;
}

int32_t Platform::getClassObject(std::shared_ptr<ClassObject>& out) {
    _state->note("CoGetClassObject");
    _state->ensureLoaded();
    out.reset();
    if (!_state->model || !_state->model->server._registered) return RegDbE_ClassNotReg;
    out = std::make_shared<impl::ClassObjectNode>(_state->model);
    return S_Ok;
}

int32_t Platform::createCatalog(std::shared_ptr<ResourceCatalog>& out) {
    _state->note("CoCreateInstance catalog");
    _state->ensureLoaded();
    out.reset();
    if (!_state->model || !_state->model->catalog._available) return RegDbE_ClassNotReg;
    out = _state->model->share<ResourceCatalog>(&_state->model->catalog);
    return S_Ok;
}

bool Platform::readRegistryText(const std::string& key, const std::string& name, std::string& out) {
    _state->note("RegQueryValue " + key + " " + name);
    _state->ensureLoaded();
    out.clear();
    const auto& model = _state->model;
    if (!model || !model->hasInstallPath || key != "SOFTWARE\\LonWorks" || name != "LonWorks Path") return false;
    // The terminator counts: 259 bytes pass, 260 are refused.
    if (model->installPath.size() + 1 > static_cast<std::size_t>(maxRegistryText)) return false;
    out = model->installPath;
    return true;
}

int64_t Platform::startProcess(const std::string& verb, const std::string& file, const std::string& parameters,
                               int32_t show) {
    // Nothing is started here: the registration is recorded, and the description says whether
    // it makes the class available.
    _state->note("ShellExecute " + verb + " " + file + " " + parameters + " " + std::to_string(show));
    _state->ensureLoaded();
    if (_state->model && file == "regsvr32.exe" && _state->model->server._registersOnRetry)
        _state->model->server._registered = true;
    return 1;
}

int32_t Platform::waitForProcess(int64_t process, int32_t timeoutMs) {
    _state->note("WaitForSingleObject " + std::to_string(process) + " " + std::to_string(timeoutMs));
    return 0;
}

Text Platform::toWide(const std::string& text) { return impl::toWide(text); }
std::string Platform::toNarrow(const Text& text) { return impl::toNarrow(text); }

}  // namespace lns
