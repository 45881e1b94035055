// TQDBBTreePage: one index page (page type 12) held for the length of a tree
// operation, with its header fields and its packed entries. Every B-tree of
// the engine (record indexes, record page indexes, BLOB page indexes) is made
// of these pages. Tables layer; calls the store layer (page manager, pages).
//
// Data area of an index page (after the 40-byte page header):
//
//   offset  size  field
//   0       1     root flag (1 on the root page)
//   1       1     leaf flag (1 on leaf pages)
//   2       4     previous page at the same level, -1 for none
//   6       4     next page at the same level, -1 for none
//   10      1     set to 1 when a root is initialised; copied on splits
//   11      1     counts flag; written 0, when set every entry is 6 bytes longer
//   12      2     key size K (unsigned)
//   14      4     entry count N
//   16      2     extension size E; entries start at 18 + E
//   18 + E  N*S   entries in key order
//
// The extension size lies inside the entry count (its high half): no page
// holds 65536 entries, so E reads 0 on every page whose count is possible,
// and writing the count writes E = 0.
//
// A leaf entry is the key followed by the tree's leaf data; a node entry is
// the key followed by the child page number (int32). S is K plus that data
// size (plus 6 with the counts flag).
//
// Page bytes are untrusted: the constructor checks key size and entry count against the page before any entry
// is touched, and raises a "corrupted" error naming the tree and the page otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "store/QDBPage.h"

namespace qdb {

class TQDBPageManager;

inline constexpr int kBTreeRootFlagOffset = 0;
inline constexpr int kBTreeLeafFlagOffset = 1;
inline constexpr int kBTreePrevPageOffset = 2;
inline constexpr int kBTreeNextPageOffset = 6;
inline constexpr int kBTreeInitFlagOffset = 10;
inline constexpr int kBTreeCountsFlagOffset = 11;
inline constexpr int kBTreeKeySizeOffset = 12;
inline constexpr int kBTreeEntryCountOffset = 14;
inline constexpr int kBTreeExtensionOffset = 16;
inline constexpr int kBTreeHeaderSize = 18;
inline constexpr int kBTreeNodeDataSize = 4;    // child page number
inline constexpr int kBTreeCountsDataSize = 6;  // per-entry extra with the counts flag

// What a tree's pages must look like: the key size, the size of the data
// behind a leaf key, and a title naming the tree in error messages
// ("Index 'ByName'", "Record page index").
struct TQDBBTreeShape {
    int32_t KeySize = 0;
    int32_t LeafDataSize = 0;
    std::string Title;
};

class TQDBBTreePage {
public:
    // Takes the hold on an index page and checks its header. Raises
    // kErrCorruptKeySize when the key size is not shape.KeySize and
    // kErrCorruptEntryCount when the count is negative or its entries do not
    // fit the data area. The shape must outlive the page object.
    TQDBBTreePage(TQDBPageHandle handle, const TQDBBTreeShape& shape);
    TQDBBTreePage(TQDBBTreePage&&) noexcept = default;
    TQDBBTreePage& operator=(TQDBBTreePage&&) noexcept = default;
    TQDBBTreePage(const TQDBBTreePage&) = delete;
    TQDBBTreePage& operator=(const TQDBBTreePage&) = delete;

    // Writes the header of an empty page: the two flags, no siblings, the
    // key size, no entries, no extension, counts flag 0. A root also gets
    // the initialisation byte.
    static void Initialize(TQDBPage& page, bool root, bool leaf, int32_t keySize);

    int32_t PageNo() const { return m_handle->PageNo(); }
    const std::string& Title() const { return m_shape->Title; }
    bool IsRoot() const { return Header()[kBTreeRootFlagOffset] != 0; }
    bool IsLeaf() const { return Header()[kBTreeLeafFlagOffset] != 0; }
    int32_t PrevPage() const;
    int32_t NextPage() const;
    int32_t Count() const;
    int32_t KeySize() const { return m_shape->KeySize; }
    int32_t EntrySize() const { return m_entrySize; }
    // Bytes before the first entry: 18 + E.
    int32_t EntriesOffset() const { return m_entriesOffset; }
    // The page's data size (what must hold header and entries on disk).
    int32_t DataSize() const { return m_handle->DataSize(); }

    // Entry i, 0 <= i < Count(); raises kErrIndexInvalidPosition otherwise.
    const uint8_t* Entry(int32_t i) const;
    // The same for changing it in place; marks the page changed.
    uint8_t* MutableEntry(int32_t i);

    // More entries than the page holds on disk (only between an insert and
    // its split).
    bool Overflows() const;
    // N * S below half of the room for entries.
    bool Underflows() const;
    // True when this page's entries and other more would sit in one page
    // with room to spare: (N + other) * S + 18 + E < data size.
    bool FitsWith(int32_t otherCount) const;
    // Same leaf flag, key size, counts flag and extension size: entries can
    // move between the two pages as they are.
    bool SameLayout(const TQDBBTreePage& other) const;

    // Changes; each marks the page changed before it writes.
    void SetRoot(bool root);
    // Only on a page without entries (the entry size follows the flag).
    void SetLeaf(bool leaf);
    void SetPrevPage(int32_t pageNo);
    void SetNextPage(int32_t pageNo);
    // Inserts n entries (n * S bytes at src) before position pos (0..N). The
    // page image grows in memory when they do not fit the page.
    void Insert(int32_t pos, const uint8_t* src, int32_t n);
    // Removes n entries from position pos on.
    void Remove(int32_t pos, int32_t n);
    // Copies the first 18 + E bytes (header and extension) of another page,
    // without its entries (the count becomes 0).
    void CopyHeaderFrom(const TQDBBTreePage& other);
    // Copies the whole content (header, extension, entries) of another page.
    void CopyContentFrom(const TQDBBTreePage& other);
    void MarkDirty() { m_handle.MarkDirty(); }

    TQDBPage& Page() { return *m_handle; }
    // Releases the page now; the object must not be used afterwards.
    void Release() { m_handle.reset(); }

private:
    const uint8_t* Header() const { return m_handle->Data(); }
    uint8_t* MutableHeader();
    void SetCount(int32_t count);
    void ComputeLayout();
    // Bytes of the data area the page image can hold now.
    int64_t Room() const;

    TQDBPageHandle m_handle;
    const TQDBBTreeShape* m_shape;
    int32_t m_entrySize = 0;
    int32_t m_entriesOffset = kBTreeHeaderSize;
};

// Fetches an index page of the tree and checks it (see the constructor).
// Raises kErrCorruptLink for a negative page number.
TQDBBTreePage FetchBTreePage(TQDBPageManager& pm, int32_t session, int32_t pageNo,
                             const TQDBBTreeShape& shape);

}  // namespace qdb
