/*
 * Lets a caller feed the platform a description as text and look at its state. The queries read
 * the current model directly and do not load the description file, so without a model they give
 * false or an empty text.
 */
#include "platform/LnsObjectServer/LnsSimControl.h"

#include "platform/LnsObjectServer/impl/PlatformState.h"

namespace lns {

bool SimControl::loadDescription(Platform& platform, const std::string& text, std::string* error) {
    impl::PlatformState& state = *platform._state;
    // Marks the file as read, so that the next platform call does not replace this text by the
    // description file. It stays so, even after a refusal, until setDescriptionFile is called.
    state.fileRead = true;
    const bool loaded = state.load(text);
    if (error != nullptr) *error = state.refusal;
    return loaded;
}

std::string SimControl::refusal(Platform& platform) { return platform._state->refusal; }

void SimControl::recordObjectCalls(Platform& platform, bool on) { platform._state->journal->objectCalls = on; }

std::vector<std::string> SimControl::journal(Platform& platform) { return platform._state->journal->lines; }

void SimControl::clearJournal(Platform& platform) { platform._state->journal->lines.clear(); }

bool SimControl::isRegistered(Platform& platform) {
    return platform._state->model && platform._state->model->server._registered;
}

bool SimControl::isOpen(Platform& platform) { return platform._state->model && platform._state->model->server._open; }

std::string SimControl::currentLocale(Platform& platform) {
    return platform._state->model ? platform._state->model->server._currentLocale : std::string();
}

}  // namespace lns
