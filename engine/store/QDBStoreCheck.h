// TQDBStoreChecker: a read-only consistency check of an open database at the
// page-store level — the header against the file, the free-space maps against
// each other and against the pages, every used page read through the cache
// (type, decryption CRC) and every internal-file chain. The table layer adds
// its own checks on top. Store layer.
#pragma once

#include "store/QDBDatabaseStorage.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qdb {

struct TQDBDefect {
    int32_t PageNo = kNoPage;  // -1 when the defect is not about one page
    std::string Text;
};

class TQDBStoreChecker {
public:
    explicit TQDBStoreChecker(TQDBDatabaseStorage& storage, int32_t session = kSystemSession);

    // Runs every check; the defects found (empty when the database is sound).
    std::vector<TQDBDefect> Run();

    // Pages that belong to a known structure; the table layer marks the pages
    // of its tables before asking for unclaimed pages.
    void Claim(int32_t pageNo, const std::string& owner);
    const std::set<int32_t>& UsedPages() const { return m_used; }
    std::vector<TQDBDefect>& Defects() { return m_defects; }
    void AddDefect(int32_t pageNo, std::string text);

    // Walks a transacted internal file's chain, claiming its pages.
    void CheckTransactedChain(int32_t start, uint16_t type, const std::string& owner);
    // Walks a direct internal file's chain (read from disk), claiming its pages.
    void CheckDirectChain(int32_t start, uint16_t type, const std::string& owner);
    // Reports used pages of internal-file types that no chain claimed.
    void CheckUnclaimed(const std::set<uint16_t>& types);

private:
    void CheckHeader();
    void CheckFreeSpaceMaps();
    void CheckUsedPages();
    void CheckInternalFiles();

    TQDBDatabaseStorage& m_storage;
    int32_t m_session;
    std::vector<TQDBDefect> m_defects;
    std::set<int32_t> m_used;       // used pages that are not map pages
    std::set<int32_t> m_unreadable;
    std::vector<std::pair<int32_t, uint16_t>> m_types;  // page, type for readable used pages
    std::set<int32_t> m_claimed;
};

}  // namespace qdb
