// Little-endian loads and stores of the fixed-width fields of the file format.
// Part of the store layer; calls nothing else. Callers check bounds first.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qdb {

// The file format is little-endian and so is every machine we build for; the
// loads and stores are plain copies.
static_assert(std::endian::native == std::endian::little, "QDB builds for little-endian machines only");

template <typename T>
inline T LoadLE(const uint8_t* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T>
inline void StoreLE(uint8_t* p, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &v, sizeof(T));
}

}  // namespace qdb
