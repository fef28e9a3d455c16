/*
 * Hashes a text with MD6 and renders the first eight digest bytes as a 16-digit hex text, logging
 * the source and the result when the debug or trace level is on.
 */
#include "tesk/util/Md6Tools.h"

#include <cstdio>

#include "tesk/base/Logger.h"
#include "tesk/util/Md6.h"

namespace tesk::util {

using base::Logger;

std::string& Md6Tools::createProgramId(const std::string& source, std::string& out) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Md6Tools::createProgramId] md6source: [%ld] '%s'\n", static_cast<long>(source.size()),
                      source.c_str());

    // 64 bits are exactly the eight bytes printed from h below. The round count is derived from
    // the same constant, so a change of size alters the rounds and needs a new format and buffer.
    constexpr int digestBits = 64;
    Md6 md6;
    if (!md6.init(digestBits, nullptr, 0, Md6::DefaultModeL, Md6::defaultRounds(digestBits, 0))) {
        Logger::warning("MD6: Failed to initialize for source '%s'\n", source.c_str());
    } else {
        const auto* bytes = reinterpret_cast<const unsigned char*>(source.data());
        for (size_t i = 0; i < source.size(); ++i) (void)md6.update(bytes + i, 1);
    }
    (void)md6.final();

    const unsigned char* h = md6.getHashValue();
    // Eight bytes at two digits each make 16 characters; the 17th holds the NUL that snprintf
    // writes.
    char text[17];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x%02x%02x", h[0], h[1], h[2], h[3], h[4], h[5], h[6],
                  h[7]);
    out.assign(text, 16);

    if (Logger::isEnabled(Logger::TRACE)) {
        Logger::trace("MD6:(1) '%s'   <- '%s'\n", out.c_str(), source.c_str());
        Logger::trace("MD6:(2) '%s' '%02x%02x%02x%02x%02x'\n", md6.getHexHashValue().c_str(), h[0], h[1], h[2], h[3],
                      h[4]);
    }
    return out;
}

}  // namespace tesk::util
