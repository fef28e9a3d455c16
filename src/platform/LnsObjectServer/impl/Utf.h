#pragma once
#include <string>

namespace lns::impl {

// UTF-8 to UTF-16 and back; what is no UTF-8 (or a lone surrogate) becomes U+FFFD. valid, when
// given, tells whether the input was clean.
std::u16string toWide(const std::string& text, bool* valid = nullptr);
std::string toNarrow(const std::u16string& text);

}  // namespace lns::impl
