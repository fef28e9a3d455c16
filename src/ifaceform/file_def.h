#pragma once
#include <list>

#include "ifaceform/text_rec.h"

namespace tesk::ifaceform {

// One FILE (or NVVAL) record of an interface file with its data lines.
struct file_def {
    char name[17] = {};  // up to 16 characters and a NUL
    unsigned index = 0;
    unsigned type = 0;
    unsigned size = 0;   // bytes: the decoded data, or the declared size of a file without data
    std::list<text_rec> data;
};

}  // namespace tesk::ifaceform
