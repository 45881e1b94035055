// Each table is created through a table component from its field and index
// definitions; records are appended and posted one by one.
#include "FerroDataBuilder.h"

#include <filesystem>
#include <fstream>

#include "dataset/QDBDatabase.h"
#include "dataset/QDBSession.h"
#include "dataset/QDBTable.h"

namespace ferrodata {

namespace {

using qdb::TFieldType;

// The name the build's database component registers under; every table component finds the open
// database by it.
constexpr char kDatabaseName[] = "FerroDataBuild";

// Returned unopened: callers either create the table or open it.
std::unique_ptr<qdb::TQDBTable> tableComponent(const std::string& name) {
    auto t = std::make_unique<qdb::TQDBTable>();
    t->SetDatabaseName(kDatabaseName);
    t->SetTableName(name);
    return t;
}

void createPermanentTables(const std::vector<TCategory>& categories) {
    // Lock gets its fields but no record.
    auto lock = tableComponent("Lock");
    lock->FieldDefs.Add("PassWord", TFieldType::ftString, kCombinationSize);
    lock->FieldDefs.Add("Hint", TFieldType::ftString, kHintSize);
    lock->CreateTable();

    auto root = tableComponent("Root");
    root->FieldDefs.Add("RootID", TFieldType::ftAutoInc);
    root->FieldDefs.Add("RootName", TFieldType::ftString, kNameSize).Required = true;
    root->FieldDefs.Add("RootPassWord", TFieldType::ftString, kCombinationSize);
    root->FieldDefs.Add("RootHint", TFieldType::ftString, kHintSize);
    root->IndexDefs.Add("ByID", "RootID", qdb::ixPrimary);
    // Folder names are unique, so two folders cannot share a name.
    root->IndexDefs.Add("ByName", "RootName", qdb::ixUnique);
    root->CreateTable();

    auto types = tableComponent("DataTypes");
    types->FieldDefs.Add("TypeName", TFieldType::ftString, kNameSize).Required = true;
    types->FieldDefs.Add("ImageIndexID", TFieldType::ftInteger);
    types->IndexDefs.Add("ByName", "TypeName", qdb::ixUnique);
    types->CreateTable();
    types->Open();
    // Adds one DataTypes row per category, in the order given.
    for (const TCategory& c : categories) {
        types->Append();
        types->FieldByName("TypeName").SetAsString(c.Name);
        types->FieldByName("ImageIndexID").SetAsInteger(c.ImageIndex);
        types->Post();
    }
    types->Close();
}

// RootID, the category's own fields (the notes last, as a memo), DataID. The
// record's name is required and unique within its folder.
void createCategoryTable(const TCategory& c) {
    auto t = tableComponent(c.Name);
    t->FieldDefs.Add("RootID", TFieldType::ftInteger).Required = true;
    for (size_t i = 0; i < c.Fields.size(); ++i) {
        // The last field is the notes, a memo with no size. The first is the record's name,
        // required and kNameSize long, and the rest take kValueSize. For fields Site, User, Notes:
        // Site is a string of 80, User a string of 255, and Notes a memo.
        const bool notes = i + 1 == c.Fields.size();
        auto& def = t->FieldDefs.Add(c.Fields[i], notes ? TFieldType::ftMemo : TFieldType::ftString,
                                     notes ? 0 : (i == 0 ? kNameSize : kValueSize));
        def.Required = i == 0;
    }
    t->FieldDefs.Add("DataID", TFieldType::ftAutoInc);
    t->IndexDefs.Add("ByID", "DataID", qdb::ixPrimary);
    // A unique index on folder plus name, so a name may repeat only across folders.
    t->IndexDefs.Add("ByName", "RootID;" + c.Fields.front(), qdb::ixUnique);
    t->CreateTable();
}

void createTips() {
    auto t = tableComponent("Tip Of Day");
    t->FieldDefs.Add("TipID", TFieldType::ftAutoInc);
    t->FieldDefs.Add("Tip", TFieldType::ftMemo);
    t->FieldDefs.Add("Showed", TFieldType::ftSmallint);
    t->IndexDefs.Add("ByID", "TipID", qdb::ixPrimary);
    // Unshown tips first, each group in the order the tips were written.
    t->IndexDefs.Add("Mainsort", "Showed;TipID");
    t->CreateTable();
    t->Open();
    for (const std::string& tip : Tips()) {
        t->Append();
        t->FieldByName("Tip").SetAsString(tip);
        // Every tip starts unshown, at the front of Mainsort.
        t->FieldByName("Showed").SetAsInteger(0);
        t->Post();
    }
    t->Close();
}

}  // namespace

void BuildFerroData(const std::string& fileName, const std::string& password) {
    BuildFerroData(fileName, password, Categories());
}

void BuildFerroData(const std::string& fileName, const std::string& password,
                    const std::vector<TCategory>& categories) {
    // Any file of that name is removed first, so CreateDatabase starts from nothing; a missing
    // file is not an error.
    std::filesystem::remove(fileName);
    qdb::TQDBDatabase db;
    db.SetDatabaseName(kDatabaseName);
    db.SetDatabaseFileName(fileName);
    db.Password = password;
    db.SilentMode = true;
    db.CreateDatabase();
    // The build holds the file exclusively while it creates and fills the tables.
    db.Exclusive = true;
    db.Open();
    createPermanentTables(categories);
    for (const TCategory& c : categories) createCategoryTable(c);
    createTips();
    db.Close();
}

// Scans line by line, dropping a trailing carriage return and tracking whether the last section
// header was exactly [Vault]; the first DatabasePassword line there wins. For [Vault] followed by
// DatabasePassword=abc, the result is abc.
std::string ReadDatabasePassword(const std::string& configFile) {
    std::ifstream in(configFile);
    std::string line;
    bool inVault = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inVault = line == "[Vault]";
            continue;
        }
        const std::string key = "DatabasePassword=";
        // rfind from position 0 is a prefix test; the value is kept verbatim, blanks included.
        if (inVault && line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    return {};
}

}  // namespace ferrodata
