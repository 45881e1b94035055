// A database file with an engine session and a statement host, for the SQL
// tests: scripts run through the statement processor, results read back as
// text. Every test ends by checking the file it leaves behind, as qdbshell
// check would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "query/QDBLocalCursor.h"
#include "query/QDBLocalSession.h"
#include "sql/QDBSQLHost.h"
#include "sql/QDBSQLProcessor.h"
#include "store/QDBExcept.h"
#include "store/StoreFixtures.h"
#include "tables/TableFixtures.h"

namespace qdbtest {

class SqlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        qdb::TQDBLocalSession creator;
        creator.DatabaseName = "Vault";
        creator.DatabaseFileName = path();
        creator.CreateDatabase();
        m_session.DatabaseName = "Vault";
        m_session.DatabaseFileName = path();
        m_session.SetConnected(true);
        m_host = std::make_unique<qdb::TQDBSQLSessionHost>(m_session);
    }
    void TearDown() override {
        m_processor.reset();
        if (m_session.InTransaction()) m_session.Rollback();
        auto& db = static_cast<qdb::TQDBDiskDatabaseData&>(*m_session.Database());
        EXPECT_EQ(CheckDatabase(db, m_session.SessionNumber()), "");
        m_session.SetConnected(false);
    }
    std::string path() const { return m_dir.file("sql.qdb"); }

    // Runs a script; the rows affected.
    int64_t run(const std::string& sql) {
        m_processor = std::make_unique<qdb::TQDBSQLProcessor>();
        m_processor->SetScript(sql);
        m_processor->Execute(*m_host);
        return m_processor->RowsAffected();
    }
    // Runs a query; its rows, fields joined by "|" ("NULL" for NULL).
    std::vector<std::string> rows(const std::string& sql) {
        run(sql);
        std::unique_ptr<qdb::TQDBLocalCursor> cursor = m_processor->TakeResult();
        std::vector<std::string> out;
        if (!cursor) return out;
        qdb::TQDBMemBlock buffer(cursor->BufferSize);
        cursor->CurrentBuffer = buffer.data();
        cursor->First();
        while (cursor->GetRecord(qdb::TQDBGetRecordMode::grmNext) == qdb::TQDBGetResult::grOK) {
            std::string row;
            for (int32_t i = 0; i < cursor->FieldDefs.Count(); ++i) {
                const qdb::TQDBVariant v = cursor->GetFieldValue(i, false);
                row += (i ? "|" : "") + (v.IsNull() ? std::string("NULL") : v.AsAnsiString());
            }
            out.push_back(row);
        }
        return out;
    }
    // The native code of the error a script raises (0 for none) and its message.
    int error(const std::string& sql, std::string* message = nullptr) {
        try {
            run(sql);
        } catch (const qdb::EQDBException& e) {
            if (message) *message = e.Message();
            return e.NativeError();
        }
        return 0;
    }

    TempDir m_dir;
    qdb::TQDBLocalSession m_session;
    std::unique_ptr<qdb::TQDBSQLSessionHost> m_host;
    std::unique_ptr<qdb::TQDBSQLProcessor> m_processor;
};

}  // namespace qdbtest
