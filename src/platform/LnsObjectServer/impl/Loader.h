#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "platform/LnsObjectServer/impl/Model.h"

namespace lns::impl {

constexpr std::size_t maxDescriptionBytes = 16u * 1024u * 1024u;
constexpr int maxDescriptionDepth = 64;
constexpr std::size_t maxTextUnits = 1023;

// The object server of a description (JSON text). Null and the reason, which names the JSON
// path ("networks[0].channels[1].handle: 70000 is no 16-bit value"), when it is refused:
// bigger than maxDescriptionBytes, nested deeper than maxDescriptionDepth, a text longer than
// maxTextUnits UTF-16 units or not UTF-8, a value of the wrong type or out of its range, a
// handle twice in one network, a router side on an unknown channel or both sides on one, a
// subsystem member or fault path that names nothing.
std::shared_ptr<Model> loadDescription(const std::string& text, const std::shared_ptr<Journal>& journal,
                                       std::string& error);

}  // namespace lns::impl
