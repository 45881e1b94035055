// Little-endian loads and stores of the fixed-width fields of the file format.
// Part of the store layer; calls nothing else. Callers check bounds first
// (see CheckedSpan below for the untrusted-page case).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qdb {

template <typename T>
inline T LoadLE(const uint8_t* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::big && std::is_integral_v<T> && sizeof(T) > 1) {
        v = std::byteswap(v);
    }
    return v;
}

template <typename T>
inline void StoreLE(uint8_t* p, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    if constexpr (std::endian::native == std::endian::big && std::is_integral_v<T> && sizeof(T) > 1) {
        v = std::byteswap(v);
    }
    std::memcpy(p, &v, sizeof(T));
}

}  // namespace qdb
