#pragma once
#include <memory>
#include <string>

#include "varkind/format/FormatBase.h"

namespace tesk::varkind::format {

// One argument of a string format: a field name, its printf conversion letter and an
// optional scale extension.
class Field : public FormatBase {
public:
    struct Extension {
        double factor = 1.0;
        double offset = 0.0;
        int mode = -1;
        int index = -1;
    };

    Field() : FormatBase(FT_Field) {}
    void dump(std::string& out, int indent) const override;
    Field* clone() const override;

    // The extension, created on first need.
    Extension& getExtension();
    const Extension* findExtension() const { return extension.get(); }

    std::string name;
    char conversion = 0;
    std::unique_ptr<Extension> extension;
};

}  // namespace tesk::varkind::format
