#pragma once
#include <memory>
#include <string>

#include "platform/LnsObjectServer/impl/Model.h"

namespace lns::impl {

// The platform's side of the stand-in: where the description comes from, the object server
// loaded from it (null while none is, or when it was refused), and the record of calls.
class PlatformState {
public:
    PlatformState() : journal(std::make_shared<Journal>()) {}

    // Reads the description file when it has not been read since it was named.
    void ensureLoaded();
    // The model from text (replacing the one before); false and refusal set when refused.
    bool load(const std::string& text);
    void note(const std::string& line) { journal->lines.push_back(line); }

    std::shared_ptr<Journal> journal;
    std::string descriptionFile;
    bool fileRead = true;  // nothing named yet: nothing to read
    std::shared_ptr<Model> model;
    std::string refusal;
};

}  // namespace lns::impl
