// TQDBJournal: the rollback journal of a database file, a side file named
// after it ("FILE-journal", mode 0600). Before a commit overwrites a page
// that holds committed data, the page's stored image (as it is on disk,
// encrypted when the database is) goes into the journal, and the journal is
// written — and synced, for a flushed commit — before the first byte of the
// database changes. When the commit is complete the journal is invalidated.
// A commit interrupted by a crash, a kill, a power loss or a failed write
// leaves a valid journal whose saved file header is the database's header
// before the commit (the commit counter has not advanced, or the last header
// write was cut short with State still 1); putting its images back restores
// the last completed commit exactly. docs/file-format.md describes the layout.
// Store layer; calls only TQDBFileIO and the error helpers.
//
// The journal holds nothing the database file does not: page images exactly
// as stored, and the file header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/QDBFileIO.h"
#include "store/QDBPageFormat.h"

namespace qdb {

constexpr int64_t kJournalHeaderSize = 160;
constexpr char kJournalSuffix[] = "-journal";

// What ties a journal to one database image.
struct TQDBJournalIdentity {
    int64_t BasePosition = 0;
    uint16_t PageSize = 0;
    uint32_t CheckBlockCrc = 0;
    // The database's 76-byte file header as stored when the commit began.
    std::array<uint8_t, kFileHeaderSize> Header{};
};

enum class TQDBJournalState {
    None,     // no journal file, or an empty or invalidated one
    Invalid,  // damaged, cut short, or not a journal
    Stale,    // a sound journal of another database or another commit
    Waiting,  // the journal of this database's interrupted commit
};

// A journal as found beside a database.
struct TQDBJournalContents {
    TQDBJournalState State = TQDBJournalState::None;
    std::string Reason;  // why it is not Waiting (empty when None)
    int32_t CommitCounter = 0;
    std::array<uint8_t, kFileHeaderSize> SavedHeader{};
    // Page number and stored image of every page the commit was to overwrite.
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> Pages;
};

class TQDBJournal {
public:
    explicit TQDBJournal(TQDBFileIO& io = SystemFileIO());
    ~TQDBJournal();
    TQDBJournal(const TQDBJournal&) = delete;
    TQDBJournal& operator=(const TQDBJournal&) = delete;

    static std::string PathFor(const std::string& databaseFile) { return databaseFile + kJournalSuffix; }
    void SetIO(TQDBFileIO& io) { m_io = &io; }
    void SetPath(const std::string& path);
    const std::string& Path() const { return m_path; }

    // Starts the journal of one commit: the identity of the database and its
    // commit counter; the page records of an earlier commit are dropped.
    void Start(const TQDBJournalIdentity& identity);
    // Records the stored image of a page (PageSize bytes) the commit is about
    // to overwrite. A page already recorded keeps its first image.
    void Add(int32_t pageNo, const uint8_t* image);
    // Room for the records of count more pages, so that the slots AddSlot
    // hands out stay where they are.
    void Reserve(size_t count);
    // Records a page whose image the caller fills in at the returned place
    // (PageSize bytes) before Write; nullptr when the page is recorded
    // already. The place moves when more records are added than reserved.
    uint8_t* AddSlot(int32_t pageNo);
    bool Contains(int32_t pageNo) const { return m_index.count(pageNo) != 0; }
    size_t PageCount() const { return m_index.size(); }
    // The image recorded for the page, or nullptr.
    const uint8_t* Image(int32_t pageNo) const;
    // Every recorded page number.
    std::vector<int32_t> PageNumbers() const;

    // Writes the journal at the start of its file (creating it with mode 0600
    // when missing); with sync set, forces it to disk, and the folder too
    // when the file is new there. Raises 30902 "Cannot write the journal" on
    // any failure; the database has not been touched then.
    void Write(bool sync);
    // Marks the journal as spent (its signature is cleared). False when that
    // write failed; a journal that outlives its commit is never applied,
    // because the commit changed the header it saved.
    bool Invalidate();
    // Closes the journal file (it stays on disk).
    void Close();
    // Removes the journal file whatever it holds (after it was rolled back),
    // syncing the folder.
    void Discard();
    // Removes the journal file when it holds no valid journal (the folder is
    // synced after the removal when asked).
    void RemoveIfSpent(bool syncFolder);

    // Reads the journal file at path and says whether it is the journal of
    // the interrupted commit of the database whose identity is given (its
    // header as stored now). Pages are returned only for a Waiting journal.
    // A file that cannot be read counts as Invalid.
    static TQDBJournalContents Read(TQDBFileIO& io, const std::string& path,
                                    const TQDBJournalIdentity& current);

private:
    void OpenForWriting();
    [[noreturn]] void RaiseWrite(int err);

    TQDBFileIO* m_io;
    std::string m_path;
    int m_fd = -1;
    bool m_folderSynced = false;
    uint16_t m_pageSize = 0;
    // The journal's bytes grow without being zeroed (every byte is written
    // before it is read), and a large journal asks for huge pages, so that
    // filling it costs few page faults.
    struct ByteAllocator {
        using value_type = uint8_t;
        template <class U>
        struct rebind {
            using other = ByteAllocator;
        };
        uint8_t* allocate(size_t n);
        void deallocate(uint8_t* p, size_t n) noexcept;
        void construct(uint8_t* p) noexcept { (void)p; }
        void construct(uint8_t* p, uint8_t v) noexcept { *p = v; }
        bool operator==(const ByteAllocator&) const noexcept { return true; }
    };
    // Header then records, exactly as written to the file (the record
    // checksums are filled in by Write).
    std::vector<uint8_t, ByteAllocator> m_bytes;
    std::unordered_map<int32_t, size_t> m_index;  // page number -> offset of its image in m_bytes
};

}  // namespace qdb
