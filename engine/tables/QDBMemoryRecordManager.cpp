// Record storage of memory tables and of temporary tables.
#include "tables/QDBMemoryRecordManager.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "store/QDBExcept.h"
#include "store/QDBStreams.h"
#include "tables/QDBRecordPage.h"
#include "tables/QDBWorkTableErrors.h"

namespace qdb {

namespace {

// Number of zero bits of every byte value: counts live positions eight at a time.
constexpr auto kZeroBits = [] {
    // Entry v is the number of clear bits in v, and a clear bit marks a live position, so 0x0F
    // gives 4: positions 0..3 of that byte are free and 4..7 are live.
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v)
        table[static_cast<size_t>(v)] = static_cast<uint8_t>(8 - std::popcount(unsigned(v)));
    return table;
}();

// Both managers refuse a layout whose memory record size is zero or negative, since every slot
// offset and copy length is a multiple of it.
int32_t CheckedRecordSize(const TQDBRecordLayout& layout) {
    const int32_t size = layout.MemoryRecordSize();
    if (size <= 0) RaiseError(kErrWorkRecordSizeZero, "Invalid record size = 0");
    return size;
}

}  // namespace

// ---- memory tables -------------------------------------------------------------------------

void TQDBMemoryRecordManager::Initialise(const TQDBRecordLayout& layout) {
    m_recordSize = CheckedRecordSize(layout);
    m_layout = layout;
    m_recordsPerPage = 1;
    // Empty also bumps the change counter, so the counter is set back to 0 afterwards and a
    // freshly initialised manager starts at zero.
    Empty(0);
    m_changeCounter = 0;
}

bool TQDBMemoryRecordManager::IsLive(int64_t index) const {
    // The range check comes first because bits above highest may be clear with no record behind
    // them, and an empty table has no live positions at all.
    if (m_recordCount == 0 || index < m_lowest || index > m_highest) return false;
    return !((m_free[static_cast<size_t>(index / 8)] >> (index % 8)) & 1);
}

uint8_t* TQDBMemoryRecordManager::Slot(int64_t index) const {
    // Chunks hold kGrowStep records each, so index 2345 lies in chunk 2 at byte offset 345 x
    // record size; index must be below Capacity().
    return m_chunks[static_cast<size_t>(index / kGrowStep)].data() + (index % kGrowStep) * m_recordSize;
}

void TQDBMemoryRecordManager::SetFree(int64_t index, bool free) {
    uint8_t& byte = m_free[static_cast<size_t>(index / 8)];
    const uint8_t mask = static_cast<uint8_t>(1u << (index % 8));
    byte = free ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

uint8_t* TQDBMemoryRecordManager::RecordAt(const TQDBRecordID& id) {
    return IsLive(id.PageNo) ? Slot(id.PageNo) : nullptr;
}

bool TQDBMemoryRecordManager::Insert(int32_t, const uint8_t* memoryRecord, TQDBRecordID& id) {
    m_lastInsertError = nullptr;
    try {
        // Appending after highest, not at the record count, keeps positions dense up to highest;
        // deleted positions in the middle are never reused.
        const int64_t index = m_recordCount == 0 ? 0 : m_highest + 1;
        // The index becomes the int32 page number of the identifier, so it cannot pass INT32_MAX.
        if (index > INT32_MAX) RaiseError(kErrWorkInvalidPointer, "Invalid pointer");
        if (index >= Capacity()) {
            // Grow by one chunk and widen the free bit set to cover it; the new bytes are 0, so
            // the new positions read as not free once highest reaches them.
            m_chunks.emplace_back(int64_t(kGrowStep) * m_recordSize, false);
            m_free.resize(static_cast<size_t>((Capacity() + 7) / 8), 0);
        }
        std::memcpy(Slot(index), memoryRecord, static_cast<size_t>(m_recordSize));
        SetFree(index, false);
        if (m_recordCount == 0) m_lowest = index;
        m_highest = index;
        // Counters change only after the copy, so an exception while growing leaves the count,
        // bounds and identifier untouched; the error is kept for the caller instead of being
        // thrown.
        ++m_recordCount;
        ++m_changeCounter;
        id = TQDBRecordID{static_cast<int32_t>(index), 0};
        return true;
    } catch (...) {
        m_lastInsertError = std::current_exception();
        return false;
    }
}

bool TQDBMemoryRecordManager::Update(int32_t, const uint8_t* memoryRecord, const TQDBRecordID& id) {
    // Only slot 0 identifiers name a record here; a free or out-of-range position is refused
    // without copying.
    if (id.Slot != 0 || !IsLive(id.PageNo)) return false;
    std::memcpy(Slot(id.PageNo), memoryRecord, static_cast<size_t>(m_recordSize));
    ++m_changeCounter;
    return true;
}

bool TQDBMemoryRecordManager::Delete(int32_t, const TQDBRecordID& id) {
    const int64_t index = id.PageNo;
    if (id.Slot != 0 || !IsLive(index)) return false;
    SetFree(index, true);
    --m_recordCount;
    // Keep lowest and highest on live records: deleting the lowest moves it up to the next live
    // position, and deleting the highest moves it down; a middle delete leaves both. With no
    // records left, both go to 0 and the next insert starts at index 0.
    if (m_recordCount == 0) {
        m_lowest = 0;
        m_highest = 0;
    } else if (index == m_lowest) {
        m_lowest = NextLive(index);
    } else if (index == m_highest) {
        m_highest = PriorLive(index);
    }
    // From now on positions can have holes, so record numbers must be counted from the free bits.
    m_noDelete = false;
    ++m_changeCounter;
    return true;
}

int64_t TQDBMemoryRecordManager::NextLive(int64_t index) const {
    // Starting at max(index + 1, lowest) lets a free or out-of-range index, even a negative one,
    // still find the following live record.
    for (int64_t i = std::max(index + 1, m_lowest); i <= m_highest; ++i) {
        // An 8-aligned byte that is all free (0xFF) and lies wholly below highest is skipped in
        // one step: i += 7 plus the loop's ++i moves from 16 to 24.
        if (i % 8 == 0 && i + 8 <= m_highest && m_free[static_cast<size_t>(i / 8)] == 0xFF) {
            i += 7;
            continue;
        }
        if (IsLive(i)) return i;
    }
    return -1;
}

int64_t TQDBMemoryRecordManager::PriorLive(int64_t index) const {
    // Starting at min(index - 1, highest) makes an index beyond highest return the highest live
    // record.
    for (int64_t i = std::min(index - 1, m_highest); i >= m_lowest; --i) {
        if (IsLive(i)) return i;
    }
    return -1;
}

TQDBGetRecordResult TQDBMemoryRecordManager::Take(int64_t index, TQDBGetRecordRequest& request) const {
    // A null buffer only positions: the identifier is set without copying the record.
    if (request.Buffer) std::memcpy(request.Buffer, Slot(index), static_cast<size_t>(m_recordSize));
    request.RecordID = TQDBRecordID{static_cast<int32_t>(index), 0};
    return TQDBGetRecordResult::Found;
}

TQDBGetRecordResult TQDBMemoryRecordManager::GetRecord(int32_t, TQDBGetRecordRequest& request) {
    using Mode = TQDBGetRecordMode;
    if (m_recordCount == 0) return TQDBGetRecordResult::EndOfTable;
    // First and Last ignore RecordID. First with next gives the lowest record and Last with prior
    // the highest; the other modes answer BeginOfTable, EndOfTable or NotFound.
    if (request.First) {
        if (request.Mode == Mode::grmNext) return Take(m_lowest, request);
        return request.Mode == Mode::grmPrior ? TQDBGetRecordResult::BeginOfTable
                                              : TQDBGetRecordResult::NotFound;
    }
    if (request.Last) {
        if (request.Mode == Mode::grmPrior) return Take(m_highest, request);
        return request.Mode == Mode::grmNext ? TQDBGetRecordResult::EndOfTable
                                             : TQDBGetRecordResult::NotFound;
    }
    const int64_t from = request.RecordID.PageNo;
    // Next and prior move from RecordID even when it names a free position; any other mode falls
    // through to the current-record check below.
    switch (request.Mode) {
        case Mode::grmNext: {
            const int64_t next = NextLive(from);
            return next < 0 ? TQDBGetRecordResult::EndOfTable : Take(next, request);
        }
        case Mode::grmPrior: {
            const int64_t prior = PriorLive(from);
            return prior < 0 ? TQDBGetRecordResult::BeginOfTable : Take(prior, request);
        }
        case Mode::grmCurrent:
            break;
    }
    if (request.RecordID.Slot != 0 || !IsLive(from)) return TQDBGetRecordResult::NotFound;
    return Take(from, request);
}

TQDBRecordID TQDBMemoryRecordManager::RecNoToRecordID(int32_t, int64_t recNo) {
    if (recNo < 1) RaiseError(kErrInvalidRecNo, "Invalid record number %d", recNo);
    if (recNo > m_recordCount)
        RaiseError(kErrRecordRecNoTooLarge, "Cannot set RecNo greater than RecordCount");
    // Before any delete, positions 0..count-1 are all live, so record number n is index n - 1.
    if (m_noDelete) return TQDBRecordID{static_cast<int32_t>(recNo - 1), 0};
    // Whole bytes of the free bits first, then the bits of the last byte.
    int64_t remaining = recNo;
    int64_t byte = 0;
    // The byte holding highest cannot be counted whole, because its bits above highest may be
    // clear with no record there. So that byte, and any byte where the loop breaks, is scanned bit
    // by bit below.
    const int64_t lastByte = m_highest / 8;
    for (; byte < lastByte; ++byte) {
        const int64_t live = kZeroBits[m_free[static_cast<size_t>(byte)]];
        // Stop at the byte that holds the wanted record without subtracting it. Example: recNo 5
        // with byte 0 = 0x0F (4 live) leaves remaining 1, and the scan below starts at position 8.
        if (live >= remaining) break;
        remaining -= live;
    }
    for (int64_t i = byte * 8; i <= m_highest; ++i) {
        if (IsLive(i) && --remaining == 0) return TQDBRecordID{static_cast<int32_t>(i), 0};
    }
    // Reached only when fewer than recNo live positions are found up to highest.
    RaiseError(kErrRecordRecNoTooLarge, "Cannot set RecNo greater than RecordCount");
}

int64_t TQDBMemoryRecordManager::RecordIDToRecNo(int32_t, const TQDBRecordID& id) {
    const int64_t index = id.PageNo;
    if (id.Slot != 0 || !IsLive(index)) return -1;
    if (m_noDelete) return index + 1;
    int64_t number = 0;
    // Count the clear bits of whole bytes before index's byte, then those of its own byte up to
    // index inclusive. Index 10 with byte 0 = 0x00 gives 8 plus the live positions among 8..10.
    for (int64_t byte = 0; byte < index / 8; ++byte) number += kZeroBits[m_free[static_cast<size_t>(byte)]];
    for (int64_t i = index / 8 * 8; i <= index; ++i) {
        if (!((m_free[static_cast<size_t>(i / 8)] >> (i % 8)) & 1)) ++number;
    }
    return number;
}

int64_t TQDBMemoryRecordManager::ApproxRecNo(int32_t, const TQDBRecordID& id) {
    const int64_t index = id.PageNo;
    if (m_recordCount == 0 || index < m_lowest || index > m_highest) return -1;
    if (m_recordCount == 1) return 1;
    // Example: lowest 0, highest 99, 50 records, index 40: 40 / 50 x 99 = 79.2, rounded to 79,
    // plus 1 gives 80.
    return std::llround(double(index - m_lowest) / double(m_recordCount) * double(m_highest - m_lowest)) + 1;
}

void TQDBMemoryRecordManager::Empty(int32_t) {
    m_chunks.clear();
    m_free.clear();
    m_recordCount = 0;
    m_lowest = 0;
    // The free bits go with the chunks, so the next insert starts again at index 0 with no holes,
    // and the no-delete flag can be set again.
    m_highest = -1;
    m_noDelete = true;
    ++m_changeCounter;
}

// ---- temporary tables -----------------------------------------------------------------------

TQDBTemporaryRecordManager::TQDBTemporaryRecordManager(bool memoryOnly, int32_t growStep,
                                                       int32_t bufferRecords)
    : m_memoryOnly(memoryOnly),
      m_growStep(std::max(growStep, 1)),
      m_bufferRecords(std::max(bufferRecords, 1)) {}

// Defined here, where TQDBFileStream is a complete type, because the header only declares it and
// the unique_ptr member needs the full type to destroy it.
TQDBTemporaryRecordManager::~TQDBTemporaryRecordManager() = default;

TQDBRecordID TQDBTemporaryRecordManager::OrdinalToID(int64_t ordinal) {
    // The low 32 bits become the page number, through uint32, so ordinals from 2^31 give negative
    // page numbers; bits 32..47 become the slot. Ordinal 2^32 + 5 gives page 5, slot 1.
    return TQDBRecordID{static_cast<int32_t>(static_cast<uint32_t>(ordinal & 0xFFFFFFFF)),
                        static_cast<uint16_t>((ordinal >> 32) & 0xFFFF)};
}

int64_t TQDBTemporaryRecordManager::IDToOrdinal(const TQDBRecordID& id) {
    // Reverses OrdinalToID; casting the page number to uint32 first stops a negative one from
    // sign-extending into the slot bits.
    return int64_t(static_cast<uint32_t>(id.PageNo)) | (int64_t(id.Slot) << 32);
}

void TQDBTemporaryRecordManager::Initialise(const TQDBRecordLayout& layout) {
    m_recordSize = CheckedRecordSize(layout);
    m_layout = layout;
    m_recordsPerPage = 1;
    // L is taken once here. With 100 000 000 bytes available and 200-byte records, 100 000 000 /
    // 10 / 200 = 50 000 records stay in memory.
    m_memoryLimit = std::max<int64_t>(TQDBMemoryManager::Instance().AvailableMemory() / 10 / m_recordSize, 0);
    // The write buffer holds B records and keeps its size across Empty.
    m_buffer.assign(static_cast<size_t>(m_bufferRecords) * static_cast<size_t>(m_recordSize), 0);
    Empty(0);
    m_changeCounter = 0;
}

bool TQDBTemporaryRecordManager::Insert(int32_t, const uint8_t* memoryRecord, TQDBRecordID& id) {
    m_lastInsertError = nullptr;
    try {
        const int64_t ordinal = m_recordCount;
        // OrdinalToID keeps 48 bits, so ordinals from 2^48 cannot be encoded.
        if (ordinal >= (int64_t(1) << 48)) RaiseError(kErrWorkInvalidPointer, "Invalid pointer");
        const int64_t capacity = static_cast<int64_t>(m_chunks.size()) * m_growStep;
        const bool toMemory =
            m_inFile == 0 && m_buffered == 0 && (m_memoryOnly || m_inMemory < m_memoryLimit);
        if (toMemory) {
            if (m_inMemory >= capacity) m_chunks.emplace_back(int64_t(m_growStep) * m_recordSize, false);
            uint8_t* slot = m_chunks[static_cast<size_t>(m_inMemory / m_growStep)].data() +
                            (m_inMemory % m_growStep) * m_recordSize;
            std::memcpy(slot, memoryRecord, static_cast<size_t>(m_recordSize));
            ++m_inMemory;
        } else {
            // The file is created for the first record that spills.
            if (!m_file) m_file = TQDBFileStream::CreateTemporary(TQDBTemporaryStream::TemporaryFolder());
            // A full buffer is written out before the new record is added, so the buffer never
            // holds more than B records.
            if (m_buffered >= m_bufferRecords) FlushBuffer();
            std::memcpy(m_buffer.data() + static_cast<size_t>(m_buffered) * m_recordSize, memoryRecord,
                        static_cast<size_t>(m_recordSize));
            ++m_buffered;
        }
        ++m_recordCount;
        ++m_changeCounter;
        // The ordinal equals the previous record count, since records are never removed.
        id = OrdinalToID(ordinal);
        return true;
    } catch (...) {
        m_lastInsertError = std::current_exception();
        return false;
    }
}

void TQDBTemporaryRecordManager::FlushBuffer() {
    if (m_buffered == 0) return;
    // Appends after the records already written; the explicit seek is needed because reads move
    // the file position.
    const int64_t position = m_inFile * m_recordSize;
    if (m_file->Seek(position, kSeekFromBeginning) != position) {
        RaiseError(kErrWorkStreamPosition, "Cannot set stream position to %d. Position = %d, Size = %d",
                   position, m_file->GetPosition(), m_file->GetSize());
    }
    const int64_t bytes = int64_t(m_buffered) * m_recordSize;
    if (m_file->Write(m_buffer.data(), bytes) != bytes)
        RaiseError(kErrWorkStreamWrite, "Error writing to stream");
    // The counts change only after a full write, so a failed write keeps the records in the
    // buffer.
    m_inFile += m_buffered;
    m_buffered = 0;
}

void TQDBTemporaryRecordManager::ReadRecordAt(int64_t ordinal, uint8_t* buffer) {
    if (ordinal < m_inMemory) {
        std::memcpy(buffer,
                    m_chunks[static_cast<size_t>(ordinal / m_growStep)].data() +
                        (ordinal % m_growStep) * m_recordSize,
                    static_cast<size_t>(m_recordSize));
        return;
    }
    // Buffered records are written first so that every ordinal from inMemory on is in the file.
    // Example: with inMemory 1000, ordinal 1003 is read at offset 3 x record size.
    FlushBuffer();
    const int64_t position = (ordinal - m_inMemory) * m_recordSize;
    if (!m_file || m_file->Seek(position, kSeekFromBeginning) != position ||
        m_file->Read(buffer, m_recordSize) != m_recordSize) {
        RaiseError(kErrWorkRecordRead, "Error retreiving record");
    }
}

TQDBGetRecordResult TQDBTemporaryRecordManager::GetRecord(int32_t, TQDBGetRecordRequest& request) {
    using Mode = TQDBGetRecordMode;
    if (m_recordCount == 0) return TQDBGetRecordResult::EndOfTable;
    int64_t ordinal;
    if (request.First) {
        if (request.Mode != Mode::grmNext)
            return request.Mode == Mode::grmPrior ? TQDBGetRecordResult::BeginOfTable
                                                  : TQDBGetRecordResult::NotFound;
        ordinal = 0;
    } else if (request.Last) {
        if (request.Mode != Mode::grmPrior)
            return request.Mode == Mode::grmNext ? TQDBGetRecordResult::EndOfTable
                                                 : TQDBGetRecordResult::NotFound;
        ordinal = m_recordCount - 1;
    } else {
        const int64_t from = IDToOrdinal(request.RecordID);
        switch (request.Mode) {
            case Mode::grmNext:
                ordinal = from + 1;
                if (ordinal >= m_recordCount) return TQDBGetRecordResult::EndOfTable;
                break;
            case Mode::grmPrior:
                // Prior from beyond the end clamps to the last record: with 10 records and from
                // 25, the ordinal is 9.
                ordinal = std::min(from, m_recordCount) - 1;
                if (ordinal < 0) return TQDBGetRecordResult::BeginOfTable;
                break;
            default:
                ordinal = from;
                // A current ordinal at or past the count names no record.
                if (ordinal >= m_recordCount) return TQDBGetRecordResult::NotFound;
                break;
        }
    }
    // A null buffer only positions, without reading memory or the file.
    if (request.Buffer) ReadRecordAt(ordinal, request.Buffer);
    request.RecordID = OrdinalToID(ordinal);
    return TQDBGetRecordResult::Found;
}

TQDBRecordID TQDBTemporaryRecordManager::RecNoToRecordID(int32_t, int64_t recNo) {
    if (recNo < 1) RaiseError(kErrInvalidRecNo, "Invalid record number %d", recNo);
    if (recNo > m_recordCount)
        RaiseError(kErrRecordRecNoTooLarge, "Cannot set RecNo greater than RecordCount");
    // Records are never removed, so record number n is always ordinal n - 1.
    return OrdinalToID(recNo - 1);
}

int64_t TQDBTemporaryRecordManager::RecordIDToRecNo(int32_t, const TQDBRecordID& id) {
    const int64_t ordinal = IDToOrdinal(id);
    return ordinal < m_recordCount ? ordinal + 1 : -1;
}

int64_t TQDBTemporaryRecordManager::ApproxRecNo(int32_t session, const TQDBRecordID& id) {
    return RecordIDToRecNo(session, id);
}

void TQDBTemporaryRecordManager::Empty(int32_t) {
    m_chunks.clear();
    m_inMemory = 0;
    // Releases the temporary file stream; L and the write buffer stay as Initialise set them.
    m_file.reset();
    m_inFile = 0;
    m_buffered = 0;
    m_recordCount = 0;
    ++m_changeCounter;
}

}  // namespace qdb
