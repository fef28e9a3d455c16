#pragma once
#include <cstdint>
#include <string>

namespace lns {

// A value of a locale entry or a collection index: a 16-bit or 32-bit integer or a text.
struct Variant {
    enum Type { VT_Empty, VT_I2, VT_I4, VT_Int, VT_Bstr };

    static Variant i2(int16_t v) { return Variant{VT_I2, v, std::u16string()}; }
    static Variant i4(int32_t v) { return Variant{VT_I4, v, std::u16string()}; }
    static Variant integer(int32_t v) { return Variant{VT_Int, v, std::u16string()}; }
    static Variant text(const std::u16string& v) { return Variant{VT_Bstr, 0, v}; }

    Type type = VT_Empty;
    int32_t number = 0;
    std::u16string str;
};

}  // namespace lns
