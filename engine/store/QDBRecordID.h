// TQDBRecordID: the identity of a stored record, its page number and its slot
// on that page. On disk it takes 6 bytes, the int32 page number first, then
// the uint16 slot, both little-endian. Store layer; calls nothing.
#pragma once

#include "store/QDBByteIO.h"

#include <cstdint>

namespace qdb {

struct TQDBRecordID {
    int32_t PageNo = -1;
    uint16_t Slot = 0;

    friend bool operator==(const TQDBRecordID&, const TQDBRecordID&) = default;
};

constexpr int kRecordIDSize = 6;

// The caller guarantees 6 readable (writable) bytes at p.
inline TQDBRecordID LoadRecordID(const uint8_t* p) {
    return TQDBRecordID{LoadLE<int32_t>(p), LoadLE<uint16_t>(p + 4)};
}

inline void StoreRecordID(uint8_t* p, const TQDBRecordID& id) {
    StoreLE<int32_t>(p, id.PageNo);
    StoreLE<uint16_t>(p + 4, id.Slot);
}

}  // namespace qdb
