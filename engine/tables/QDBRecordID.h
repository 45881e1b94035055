// The record identifier: page number (32-bit signed) and slot (16-bit
// unsigned), 6 bytes on disk with the page number first. Identifiers order by
// page, then slot. Tables layer.
#pragma once

#include <compare>
#include <cstdint>

#include "store/QDBByteIO.h"

namespace qdb {

struct TQDBRecordID {
    int32_t PageNo = -1;
    uint16_t Slot = 0;

    bool IsValid() const { return PageNo >= 0; }
    auto operator<=>(const TQDBRecordID&) const = default;

    static constexpr int kStoredSize = 6;
    void Store(uint8_t* out6) const {
        StoreLE<int32_t>(out6, PageNo);
        StoreLE<uint16_t>(out6 + 4, Slot);
    }
    static TQDBRecordID Load(const uint8_t* in6) {
        return TQDBRecordID{LoadLE<int32_t>(in6), LoadLE<uint16_t>(in6 + 4)};
    }
};

// Reads a table's record by identifier into a memory record buffer; the
// record index uses it to compare full values when stored key prefixes tie.
class IQDBRecordSource {
public:
    virtual ~IQDBRecordSource() = default;
    // False when the slot holds no record.
    virtual bool ReadRecord(int32_t session, const TQDBRecordID& id, uint8_t* memoryRecord) = 0;
};

}  // namespace qdb
