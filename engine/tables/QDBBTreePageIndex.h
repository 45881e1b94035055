// The page indexes of a table: B-trees of index pages keyed by a page number
// (32-bit signed) whose leaf entries carry a 16-bit value. The record page
// index maps every record page of a table to the number of records on it; the
// BLOB page index maps every shared BLOB page to the bytes its entries use.
// Both use the index page format and tree algorithms of the record indexes.
// Tables layer; pages come from a TQDBPageManager under the caller's session.
//
// Errors: every operation but CreateRoot, SetRootPage and Drop raises "Invalid page
// number" while there is no root. Pages that cannot belong to the tree raise
// the corrupted errors of QDBBTreePage.h naming the index and the page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tables/QDBBTree.h"

namespace qdb {

class TQDBPageManager;

// The key description of the page indexes: a 4-byte page number compared as
// a signed integer, followed in leaves by the 16-bit value.
class TQDBPageKeyRef : public IQDBBTreeComparer, public IQDBBTreeChecker {
public:
    static constexpr int32_t kKeySize = 4;
    static constexpr int32_t kDataSize = 2;

    explicit TQDBPageKeyRef(int32_t pageNo = 0) : m_pageNo(pageNo) {}
    int Compare(const uint8_t* entry, bool leaf) const override;
    bool MatchesOneEntry() const override { return true; }
    int CompareKeys(const uint8_t* a, const uint8_t* b) const override;
    // Page numbers are unique: each leaf entry's key must be above the last.
    bool InOrder(const uint8_t* a, const uint8_t* b) const override;

private:
    int32_t m_pageNo;
};

class TQDBBTreePageIndex {
public:
    explicit TQDBBTreePageIndex(TQDBPageManager& pageManager);
    // title names the index in error messages ("Record page index").
    TQDBBTreePageIndex(TQDBPageManager& pageManager, std::string title);
    virtual ~TQDBBTreePageIndex();
    TQDBBTreePageIndex(const TQDBBTreePageIndex&) = delete;
    TQDBBTreePageIndex& operator=(const TQDBBTreePageIndex&) = delete;

    // Allocates the root page (an empty leaf) and remembers its number.
    void CreateRoot(int32_t session);
    // The root page number, as kept in the table's metadata stream; -1 when
    // there is no tree.
    int32_t RootPage() const { return m_tree.Root(); }
    void SetRootPage(int32_t root) { m_tree.SetRoot(root); }

    // Entries in page-number order. Each answers false when there is no such
    // entry (empty tree, or nothing after / before pageNo).
    bool First(int32_t session, int32_t& pageNo, uint16_t& value);
    bool Last(int32_t session, int32_t& pageNo, uint16_t& value);
    // The entry after / before the given page number (which need not be in
    // the index); pageNo and value are replaced by it. An entry found that
    // does not lie after / before pageNo raises kErrCorruptOrder (the index
    // is out of order), so a page-by-page walk always ends.
    bool Next(int32_t session, int32_t& pageNo, uint16_t& value);
    bool Prior(int32_t session, int32_t& pageNo, uint16_t& value);
    bool Find(int32_t session, int32_t pageNo, uint16_t& value);

    // Adds amount to the page's value, inserting the page when absent; a
    // value that reaches 0 removes the entry. A result outside 0..65535
    // raises "Index error: invalid params" and changes nothing.
    void AddValue(int32_t session, int32_t pageNo, int32_t amount);
    // Sets the page's value; 0 removes the entry. subtract: value is
    // subtracted from the stored one instead (the entry goes when it reaches
    // 0). Subtracting from a page that is not in the index raises "Index
    // error: invalid page number", subtracting more than it holds "Index
    // error: invalid params"; nothing changes then.
    void SetValue(int32_t session, int32_t pageNo, uint16_t value, bool subtract = false);

    // A page with room: walks back from the last entry over as many entries
    // as the last leaf page holds, then forward from the first entry over as
    // many as the first leaf holds; the first page for which test(pageNo,
    // value) is true. -1 when none passes (the caller allocates a new page).
    int32_t FindPageWithRoom(int32_t session, const std::function<bool(int32_t, uint16_t)>& test);

    // Sum of all values (records of a table, for the consistency check).
    int64_t SumValues(int32_t session);
    // Frees every page of the tree, root included; the root becomes -1.
    void Drop(int32_t session);
    // Walks the whole tree and raises the index integrity messages on the
    // first fault found.
    void CheckIntegrity(int32_t session);

protected:
    TQDBBTree m_tree;

private:
    void ReadAt(int32_t session, const TQDBKeyPath& path, int32_t& pageNo, uint16_t& value) const;
    // Positions path on the page's entry; false when the page is absent.
    bool Locate(int32_t session, int32_t pageNo, TQDBKeyPath& path) const;
    void Store(int32_t session, int32_t pageNo, int64_t value, bool found, const TQDBKeyPath& path);
};

class TQDBBTreeRecordPageIndex : public TQDBBTreePageIndex {
public:
    explicit TQDBBTreeRecordPageIndex(TQDBPageManager& pageManager)
        : TQDBBTreePageIndex(pageManager, "Record page index") {}
};

class TQDBBTreeBlobPageIndex : public TQDBBTreePageIndex {
public:
    explicit TQDBBTreeBlobPageIndex(TQDBPageManager& pageManager)
        : TQDBBTreePageIndex(pageManager, "BLOB page index") {}
};

}  // namespace qdb
