// TQDBRecordID: the identity of a stored record, its page number and its slot
// on that page. On disk it takes 6 bytes, the int32 page number first, then
// the uint16 slot, both little-endian. Identifiers order by page, then slot.
// Store layer (the lock manager keeps record IDs); calls nothing.
#pragma once

#include "store/QDBByteIO.h"

#include <compare>
#include <cstdint>

namespace qdb {

struct TQDBRecordID {
    int32_t PageNo = -1;
    uint16_t Slot = 0;

    bool IsValid() const { return PageNo >= 0; }
    auto operator<=>(const TQDBRecordID&) const = default;

    static constexpr int kStoredSize = 6;
    // The caller guarantees 6 writable (readable) bytes.
    void Store(uint8_t* out6) const {
        StoreLE<int32_t>(out6, PageNo);
        StoreLE<uint16_t>(out6 + 4, Slot);
    }
    static TQDBRecordID Load(const uint8_t* in6) { return TQDBRecordID{LoadLE<int32_t>(in6), LoadLE<uint16_t>(in6 + 4)}; }
};

constexpr int kRecordIDSize = TQDBRecordID::kStoredSize;

inline TQDBRecordID LoadRecordID(const uint8_t* p) { return TQDBRecordID::Load(p); }
inline void StoreRecordID(uint8_t* p, const TQDBRecordID& id) { id.Store(p); }

}  // namespace qdb
