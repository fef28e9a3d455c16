#pragma once
#include <cstdint>

namespace lns {

// Result codes of the object server and the platform calls (HRESULTs).
constexpr int32_t S_Ok = 0;
constexpr int32_t E_Fail = static_cast<int32_t>(0x80004005u);
constexpr int32_t DispE_MemberNotFound = static_cast<int32_t>(0x80020003u);
constexpr int32_t DispE_TypeMismatch = static_cast<int32_t>(0x80020005u);
constexpr int32_t DispE_BadIndex = static_cast<int32_t>(0x8002000Bu);
constexpr int32_t RegDbE_ClassNotReg = static_cast<int32_t>(0x80040154u);

inline bool failed(int32_t hresult) { return hresult < 0; }

// What a failing object-server call raises: its HRESULT. Not a std::exception, so that the
// callers tell COM errors from every other failure.
struct ComError {
    int32_t hresult;
};

}  // namespace lns
