#pragma once
#include <string>

namespace tesk::util {

// Program-id texts derived from any text by MD6, for things that have no program id of their
// own. Static members only; no state.
class Md6Tools {
public:
    // Replaces out by the 16 lower-case hex digits of the 64-bit MD6 digest (no key, L = 64,
    // 56 rounds) of the bytes of source; the same source always gives the same text.
    // Returns out.
    static std::string& createProgramId(const std::string& source, std::string& out);
};

}  // namespace tesk::util
