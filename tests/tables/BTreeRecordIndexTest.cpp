// Record indexes over an in-memory table: key building, ordering (NULLs,
// descending, ignore-case, truncated prefixes resolved through the records),
// searches by condition and direction, entry numbers, estimates, get record
// through the index, and damaged pages. Small pages (256 bytes) make trees of
// several levels out of a few hundred keys.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/StoreFixtures.h"
#include "tables/QDBBTreeErrors.h"
#include "tables/QDBBTreePage.h"
#include "tables/QDBBTreeRecordIndex.h"
#include "tables/QDBFieldDef.h"
#include "tables/QDBIndexDef.h"
#include "tables/QDBRecordBuffer.h"

using namespace qdb;
using namespace qdbtest;

namespace {

using D = TQDBDeclaredType;
using C = TQDBIndexCondition;
using Dir = TQDBSearchDirection;
// Every call in this file uses this one session number.
constexpr int32_t kSession = 1;

// Records by identifier, with the field list; the index reads them through
// the record source interface, which counts the reads.
class MemoryTable : public IQDBRecordSource {
public:
    // The five fields are declared in this order, so record() addresses Id, Name, City and Grp as
    // fields 0 to 3. Photo is there to be refused as a BLOB index column.
    MemoryTable() {
        fields.AddField("Id", D::Integer);
        fields.AddField("Name", D::String, 50);  // 51 bytes: truncated at 20
        fields.AddField("City", D::String, 10);  // 11 bytes: kept whole
        fields.AddField("Grp", D::SmallInt);
        fields.AddField("Photo", D::Blob);
    }
    // Each call is counted, hits and misses alike. An unknown identifier returns false with the
    // buffer untouched, and the ordering test expects that to surface as kErrRecordForIndex.
    bool ReadRecord(int32_t, const TQDBRecordID& id, uint8_t* out) override {
        ++reads;
        auto it = rows.find(id);
        if (it == rows.end()) return false;
        std::memcpy(out, it->second.data(), it->second.size());
        return true;
    }
    // A zero-filled buffer with every field flagged NULL.
    std::vector<uint8_t> blank() const {
        std::vector<uint8_t> r(size_t(fields.MemoryRecordSize()), 0);
        for (int32_t i = 0; i < fields.Count(); ++i) SetFieldNull(r.data(), i, true);
        return r;
    }
    // Only the given fields are set and the rest stay NULL; strings are passed as C strings.
    std::vector<uint8_t> record(std::optional<int32_t> id, std::optional<std::string> name = {},
                                std::optional<std::string> city = {}, std::optional<int16_t> grp = {}) const {
        std::vector<uint8_t> r = blank();
        if (id) SetFieldData(fields.Layout(), r.data(), 0, &*id);
        if (name) SetFieldData(fields.Layout(), r.data(), 1, name->c_str());
        if (city) SetFieldData(fields.Layout(), r.data(), 2, city->c_str());
        if (grp) SetFieldData(fields.Layout(), r.data(), 3, &*grp);
        return r;
    }

    TQDBFieldDefs fields;
    // Ordered by TQDBRecordID, so iterating rows gives identifier order, which the record feed in
    // the estimate test hands out.
    std::map<TQDBRecordID, std::vector<uint8_t>> rows;
    // Tests reset it before a step whose record reads they count.
    int reads = 0;
};

// Appends a definition to defs, fills in its name, columns and unique flag, and returns a
// reference to it.
TQDBIndexDef& AddIndex(TQDBIndexDefs& defs, const std::string& name, std::vector<TQDBIndexColumn> columns,
                       bool unique = false) {
    TQDBIndexDef& def = defs.AddIndex();
    def.SetName(name);
    def.Columns = std::move(columns);
    def.Unique = unique;
    return def;
}

// Field names are matched without regard to case, as "ID", "name" and "photo" below show.
TQDBIndexColumn Col(const std::string& field, bool desc = false, bool noCase = false) {
    TQDBIndexColumn c;
    c.FieldName = field;
    c.Descending = desc;
    c.CaseInsensitive = noCase;
    return c;
}

// 256-byte pages, so a few hundred keys build several levels.
class BTreeRecordIndexTest : public DatabaseFixture {
protected:
    void SetUp() override {
        TQDBDatabaseSettings settings;
        settings.PageSize = 256;
        create("pw", 0, settings);
    }
    TQDBPageManager& pm() { return m_storage.PageManager(); }

    // Adds a record to the table and its key to the index.
    TQDBRecordID add(TQDBBTreeRecordIndex& index, TQDBRecordID id, std::vector<uint8_t> rec) {
        table.rows[id] = std::move(rec);
        index.InsertKey(kSession, table.rows[id].data(), id);
        return id;
    }
    // The key is removed using the stored record before the row is erased, since DeleteKey builds
    // the key from those bytes.
    void remove(TQDBBTreeRecordIndex& index, TQDBRecordID id) {
        index.DeleteKey(kSession, table.rows.at(id).data(), id);
        table.rows.erase(id);
    }
    // Walks First/Next, or Last/Prior and then reverses, so both directions yield ascending order
    // and compare with the same expectation.
    std::vector<TQDBRecordID> walk(const TQDBBTreeRecordIndex& index, bool backward = false) {
        std::vector<TQDBRecordID> out;
        TQDBKeyPath path;
        for (bool more = backward ? index.Last(kSession, path) : index.First(kSession, path); more;
             more = backward ? index.Prior(kSession, path) : index.Next(kSession, path))
            out.push_back(index.RecordAt(kSession, path));
        if (backward) std::reverse(out.begin(), out.end());
        return out;
    }
    // With columns 0 and no lengths the whole key is compared; a false from Search becomes
    // nullopt.
    std::optional<TQDBRecordID> search(const TQDBBTreeRecordIndex& index, const std::vector<uint8_t>& key,
                                       C cond, Dir dir, int32_t columns = 0,
                                       std::vector<int32_t> lengths = {}) {
        TQDBKeyPath path;
        if (!index.Search(kSession, key.data(), columns, lengths, cond, dir, path)) return std::nullopt;
        return index.RecordAt(kSession, path);
    }

    MemoryTable table;
    TQDBIndexDefs defs;
};

// ---- key description ----

TEST_F(BTreeRecordIndexTest, KeysHoldNullBytesValuesAndTruncatedPrefixes) {
    TQDBIndexDef& def = AddIndex(defs, "ByIdName", {Col("ID"), Col("name")});
    TQDBRecordKeyRef ref(def, table.fields);
    // Id takes a NULL byte and 4 value bytes. Name takes a NULL byte, a 20-byte prefix and 2 spare
    // bytes, so the key is 5 + 23 = 28 bytes.
    ASSERT_EQ(ref.KeySize(), (1 + 4) + (1 + 20 + 2));
    EXPECT_FALSE(ref.Column(0).Truncated);
    EXPECT_TRUE(ref.Column(1).Truncated);

    const std::string name = "Abcdefghijklmnopqrstuvwxyz";
    // Id 0x01020304 is stored little-endian as 4, 3, 2, 1 after its NULL byte 0. Then comes Name's
    // NULL byte 0, followed by the first 20 of its 26 letters.
    std::vector<uint8_t> key = ref.BuildKey(table.record(0x01020304, name).data());
    std::vector<uint8_t> expected = {0, 4, 3, 2, 1, 0};
    expected.insert(expected.end(), name.begin(), name.begin() + 20);
    expected.resize(expected.size() + 2, 0);  // the spare bytes
    EXPECT_EQ(key, expected);

    // A NULL Id gives NULL byte 1 and four zero bytes; the short name is padded with zeros up to
    // the key size.
    key = ref.BuildKey(table.record(std::nullopt, "Al").data());
    expected = {1, 0, 0, 0, 0, 0, 'A', 'l'};
    expected.resize(size_t(ref.KeySize()), 0);
    EXPECT_EQ(key, expected);
}

TEST_F(BTreeRecordIndexTest, ColumnsThatCannotBeIndexedAreRefused) {
    struct Case {
        const char* field;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"Nope", kErrIndexFieldNotFound, "Cannot find index field 'Nope'"},
        {"photo", kErrIndexBlobField,
         "Cannot index BLOB field 'Photo'. Direct indexing of BLOB fields is not supported yet, please use "
         "CAST(blob_field, string) function to convert BLOB field to a string expression before indexing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Each case gets its own definition, and the index constructor itself throws.
        TQDBIndexDef& def = AddIndex(defs, std::string("I") + c.field, {Col("Id"), Col(c.field)});
        ExpectQDBError([&] { TQDBBTreeRecordIndex index(pm(), def, table.fields, &table); }, c.code, c.text);
    }
}

// ---- ordering ----

TEST_F(BTreeRecordIndexTest, TheTwentySeventhCharacterOrdersAlthoughThePrefixesTie) {
    TQDBIndexDef& def = AddIndex(defs, "ByName", {Col("Name")});
    TQDBBTreeRecordIndex index(pm(), def, table.fields, &table);
    index.Create(kSession);
    const std::string stem = "abcdefghijklmnopqrstuvwxyz";  // 26 characters, the first 20 in every key
    // Five names tie on their 20-byte prefix and differ only at the 27th character; "abc" and
    // "zzz" differ from them within the prefix.
    const std::string names[] = {stem + "q", stem + "c", stem + "x", stem + "a", stem + "m", "abc", "zzz"};
    std::map<std::string, TQDBRecordID> byName;
    for (int i = 0; i < 7; ++i) {
        // Identifiers run against the name order.
        const TQDBRecordID id{int32_t(50 - i), uint16_t(i)};
        add(index, id, table.record(i, names[i]));
        byName[names[i]] = id;
    }
    std::vector<TQDBRecordID> expected;
    for (auto& [n, id] : byName) expected.push_back(id);
    // Forward and backward walks both give name order, so ties on the prefix are resolved by
    // reading the records.
    EXPECT_EQ(walk(index), expected);
    EXPECT_EQ(walk(index, true), expected);
    index.CheckIntegrity(kSession);

    for (auto& [n, id] : byName) {
        SCOPED_TRACE(n);
        EXPECT_EQ(search(index, table.record(0, n), C::Equal, Dir::Forward), id);
        // Greater from each name gives the next name in order, or nothing after the last one.
        EXPECT_EQ(search(index, table.record(0, n), C::Greater, Dir::Forward),
                  std::next(byName.find(n)) == byName.end()
                      ? std::nullopt
                      : std::optional(std::next(byName.find(n))->second));
    }
    // stem + "b" ties on the prefix with five entries yet equals none of them; GreaterOrEqual
    // lands on stem + "c", the next one above it.
    EXPECT_EQ(search(index, table.record(0, stem + "b"), C::Equal, Dir::Forward), std::nullopt);
    EXPECT_EQ(search(index, table.record(0, stem + "b"), C::GreaterOrEqual, Dir::Forward),
              byName[stem + "c"]);

    // Full values are read only where prefixes tie.
    table.reads = 0;
    EXPECT_EQ(search(index, table.record(0, "zzz"), C::Equal, Dir::Forward), byName["zzz"]);
    // "zzz" differs from every other key within its prefix, so no record is read.
    EXPECT_EQ(table.reads, 0);

    remove(index, byName[stem + "m"]);
    byName.erase(stem + "m");
    expected.clear();
    for (auto& [n, id] : byName) expected.push_back(id);
    EXPECT_EQ(walk(index), expected);

    // An entry whose record cannot be read cannot be ordered.
    table.rows.erase(byName[stem + "x"]);
    ExpectQDBError([&] { search(index, table.record(0, stem + "y"), C::Equal, Dir::Forward); },
                   kErrRecordForIndex, "Cannot retreive record for index");
}

TEST_F(BTreeRecordIndexTest, CaseInsensitiveKeysTieAndFollowRecordIdentifiers) {
    TQDBIndexDef& def = AddIndex(defs, "ByCity", {Col("City", false, true)}, true);
    TQDBBTreeRecordIndex index(pm(), def, table.fields, &table);
    index.Create(kSession);
    // The identifiers are chosen so that their order, {4,1} < {9,0} < {9,3}, differs from the
    // insertion order.
    const TQDBRecordID smith1{9, 3}, smith2{4, 1}, smith3{9, 0}, jones{1, 0};
    add(index, smith1, table.record(1, {}, "Smith"));
    add(index, smith2, table.record(2, {}, "SMITH"));
    add(index, jones, table.record(3, {}, "Jones"));
    add(index, smith3, table.record(4, {}, "smith"));
    // All Smith spellings tie, so they follow their identifiers: smith2, smith3, smith1.
    EXPECT_EQ(walk(index), (std::vector<TQDBRecordID>{jones, smith2, smith3, smith1}));
    const std::vector<uint8_t> probe = table.record(0, {}, "sMiTh");
    // Equal forward stops at the first tie and Equal backward at the last.
    EXPECT_EQ(search(index, probe, C::Equal, Dir::Forward), smith2);
    EXPECT_EQ(search(index, probe, C::Equal, Dir::Backward), smith1);
    // The definition is unique, yet InsertKey accepted the three ties; KeyIsFree is what reports
    // that the key is taken.
    EXPECT_FALSE(index.KeyIsFree(kSession, probe.data()));
    EXPECT_TRUE(index.KeyIsFree(kSession, table.record(0, {}, "Smyth").data()));
    // An update that only changes letter case keeps the entry where it is.
    EXPECT_FALSE(index.KeysDiffer(table.rows[smith1].data(), table.record(1, {}, "SMITH").data()));
    EXPECT_TRUE(index.KeysDiffer(table.rows[smith1].data(), table.record(1, {}, "Smyth").data()));
    // Deleting with a buffer whose case differs from the stored key still
    // finds this record's entry, and only it.
    index.DeleteKey(kSession, table.record(4, {}, "SMITH").data(), smith3);
    EXPECT_EQ(walk(index), (std::vector<TQDBRecordID>{jones, smith2, smith1}));
    // smith1's key with smith3's identifier, whose entry is already gone, finds nothing.
    ExpectQDBError([&] { index.DeleteKey(kSession, table.rows[smith1].data(), smith3); },
                   kErrIndexEntryNotFound, "Index error: cannot delete entry. Entry not found");
}

TEST_F(BTreeRecordIndexTest, DescendingColumnsPutNullsLast) {
    TQDBIndexDef& def = AddIndex(defs, "ByGrpDesc", {Col("Grp", true), Col("Id")});
    TQDBBTreeRecordIndex index(pm(), def, table.fields, &table);
    index.Create(kSession);
    const TQDBRecordID a{1, 0}, b{1, 1}, c{1, 2}, d{1, 3}, e{1, 4};
    add(index, a, table.record(1, {}, {}, int16_t(5)));
    add(index, b, table.record(2, {}, {}, std::nullopt));
    add(index, c, table.record(3, {}, {}, int16_t(-7)));
    add(index, d, table.record(std::nullopt, {}, {}, int16_t(5)));
    add(index, e, table.record(0, {}, {}, int16_t(40)));
    // Grp high to low, NULL last; then Id ascending, NULL first.
    EXPECT_EQ(walk(index), (std::vector<TQDBRecordID>{e, d, a, c, b}));
    index.CheckIntegrity(kSession);
    // A search on the leading column only.
    EXPECT_EQ(search(index, table.record({}, {}, {}, int16_t(5)), C::Equal, Dir::Backward, 1), a);
    // On a descending column Greater moves toward smaller values, so after 5 comes -7.
    EXPECT_EQ(search(index, table.record({}, {}, {}, int16_t(5)), C::Greater, Dir::Forward, 1), c);
    // Less moves the other way, toward 40.
    EXPECT_EQ(search(index, table.record({}, {}, {}, int16_t(5)), C::Less, Dir::Backward, 1), e);
    EXPECT_EQ(search(index, table.record({}, {}, {}, std::nullopt), C::Equal, Dir::Forward, 1), b);
    // On Grp alone a and d tie; with Id added, a comes after d, whose NULL sorts first.
    EXPECT_EQ(index.CompareRecordKeys(table.rows[a].data(), table.rows[d].data(), 1), 0);
    EXPECT_GT(index.CompareRecordKeys(table.rows[a].data(), table.rows[d].data(), 2), 0);
}

TEST_F(BTreeRecordIndexTest, PrefixSearchUsesComparisonLengths) {
    TQDBIndexDef& def = AddIndex(defs, "ByName", {Col("Name")});
    TQDBBTreeRecordIndex index(pm(), def, table.fields, &table);
    index.Create(kSession);
    const std::string longStem(24, 'k');  // beyond the 20-byte prefix
    const char* names[] = {"Alpha", "Alphabet", "Alps", "Beta", "Al", "kkkk"};
    std::map<std::string, TQDBRecordID> ids;
    uint16_t slot = 0;
    // Slots count up from 0 on page 7, giving every name its own identifier.
    for (const std::string n : names) ids[n] = add(index, {7, slot++}, table.record(0, n));
    ids[longStem + "a"] = add(index, {7, slot++}, table.record(0, longStem + "a"));
    ids[longStem + "b"] = add(index, {7, slot++}, table.record(0, longStem + "b"));
    ids[longStem] = add(index, {7, slot++}, table.record(0, longStem));

    struct Case {
        std::string prefix;
        std::optional<std::string> first, last;
    };
    const Case cases[] = {
        {"Alp", "Alpha", "Alps"},
        {"Al", "Al", "Alps"},
        {"Alphab", "Alphabet", "Alphabet"},
        {"B", "Beta", "Beta"},
        {"C", std::nullopt, std::nullopt},
        {"kk", "kkkk", longStem + "b"},
        {longStem, longStem, longStem + "b"},
        {longStem + "a", longStem + "a", longStem + "a"},
    };
    // For "kk" the matches run from "kkkk" through the three 24-k names. Telling those apart
    // beyond the 20-byte prefix needs the records, and the last of them is longStem + "b".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const std::vector<uint8_t> key = table.record(0, c.prefix);
        // PrefixLengths gives the comparison length of each column, here the prefix's own length.
        const std::vector<int32_t> lengths = index.KeyRef().PrefixLengths(key.data(), 1);
        EXPECT_EQ(lengths[0], int32_t(c.prefix.size()));
        auto id = [&](const std::optional<std::string>& n) {
            return n ? std::optional(ids.at(*n)) : std::nullopt;
        };
        EXPECT_EQ(search(index, key, C::Equal, Dir::Forward, 1, lengths), id(c.first));
        EXPECT_EQ(search(index, key, C::Equal, Dir::Backward, 1, lengths), id(c.last));
    }
}

// ---- random changes against a model ----

// The order the index keeps: Grp descending with NULL last, then the record
// identifier.
struct GrpKey {
    // Values sort before NULL, and larger values come first. Two NULLs, or two equal values,
    // compare equal, which leaves the tie to the identifier.
    std::optional<int16_t> grp;
    bool operator<(const GrpKey& o) const {
        if (grp.has_value() != o.grp.has_value()) return grp.has_value();
        return grp && *grp > *o.grp;
    }
};

// The oracle for Search: linear scans over the model in index order.
template <typename Key>
std::optional<TQDBRecordID> Expected(const std::vector<std::pair<Key, TQDBRecordID>>& order, const Key& k,
                                     C cond, Dir dir) {
    // cmp tells which side of the probe an entry is on: -1 when the entry lies after the probe, 1
    // when it lies before it, 0 on a tie.
    auto cmp = [&](const Key& e) { return k < e ? -1 : (e < k ? 1 : 0); };
    const bool fwd = dir == Dir::Forward;
    std::optional<TQDBRecordID> found;
    auto firstWhere = [&](auto pred) -> std::optional<TQDBRecordID> {
        for (auto& [key, id] : order)
            if (pred(cmp(key))) return id;
        return std::nullopt;
    };
    auto lastWhere = [&](auto pred) -> std::optional<TQDBRecordID> {
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            if (pred(cmp(it->first))) return it->second;
        return std::nullopt;
    };
    // ends checks only the entry a search in that direction starts from: a forward Less can
    // succeed only at the first entry, and a backward Greater only at the last.
    auto ends = [&](auto pred) -> std::optional<TQDBRecordID> {
        if (order.empty()) return std::nullopt;
        const auto& end = fwd ? order.front() : order.back();
        return pred(cmp(end.first)) ? std::optional(end.second) : std::nullopt;
    };
    // Example with entries 36, 30 and NULL and probe 30: forward Greater returns the NULL entry,
    // the first one after the probe, and forward Less returns 36 because the first entry lies
    // before the probe.
    switch (cond) {
        case C::None:
            return ends([](int) { return true; });
        case C::Equal:
            return fwd ? firstWhere([](int r) { return r == 0; }) : lastWhere([](int r) { return r == 0; });
        case C::Less:
            return fwd ? ends([](int r) { return r > 0; }) : lastWhere([](int r) { return r > 0; });
        case C::Greater:
            return fwd ? firstWhere([](int r) { return r < 0; }) : ends([](int r) { return r < 0; });
        case C::LessOrEqual:
            return fwd ? ends([](int r) { return r >= 0; }) : lastWhere([](int r) { return r >= 0; });
        case C::GreaterOrEqual:
            return fwd ? firstWhere([](int r) { return r <= 0; }) : ends([](int r) { return r <= 0; });
    }
    return found;
}

// Every condition is tried in both directions against the oracle.
constexpr C kConditions[] = {C::None, C::Equal, C::Less, C::Greater, C::LessOrEqual, C::GreaterOrEqual};

TEST_F(BTreeRecordIndexTest, RandomDuplicateKeysMatchAMultimapModel) {
    TQDBIndexDef& def = AddIndex(defs, "ByGrp", {Col("Grp", true)});
    TQDBBTreeRecordIndex index(pm(), def, table.fields, &table);
    index.Create(kSession);
    const int32_t root = index.RootPage();
    // Keyed by Grp order and then identifier, the order the index keeps for ties; the mapped int
    // is not used.
    std::multimap<std::pair<GrpKey, TQDBRecordID>, int> model;
    std::mt19937 rng(7001);
    // -1 stands for NULL; the other draws become multiples of 3 from 0 to 36.
    auto randomGrp = [&]() -> std::optional<int16_t> {
        const int v = std::uniform_int_distribution<int>(-1, 12)(rng);
        return v < 0 ? std::nullopt : std::optional<int16_t>(int16_t(v * 3));
    };
    auto verify = [&] {
        std::vector<std::pair<GrpKey, TQDBRecordID>> order;
        std::vector<TQDBRecordID> ids;
        for (auto& [k, v] : model) {
            order.push_back(k);
            ids.push_back(k.second);
        }
        ASSERT_EQ(walk(index), ids);
        ASSERT_EQ(index.RecordCount(kSession), int64_t(ids.size()));
        index.CheckIntegrity(kSession);
        for (int probe = 0; probe < 12; ++probe) {
            // Probe 0 is NULL and the others run -5, -1, 3, 7 ... 35. Some of them (3, 15, 27) hit
            // stored values, and the rest fall between or outside them.
            const std::optional<int16_t> g =
                probe == 0 ? std::nullopt : std::optional<int16_t>(int16_t(probe * 4 - 9));
            const std::vector<uint8_t> key = table.record({}, {}, {}, g);
            for (C cond : kConditions) {
                for (Dir dir : {Dir::Forward, Dir::Backward}) {
                    SCOPED_TRACE(testing::Message() << "grp " << (g ? *g : -999) << " cond " << int(cond)
                                                    << " dir " << int(dir));
                    EXPECT_EQ(search(index, key, cond, dir), Expected(order, GrpKey{g}, cond, dir));
                }
            }
        }
        if (!ids.empty()) {
            // Record numbers are one-based: number n maps to ids[n - 1], and RecordNo maps the
            // path back to n.
            const int64_t n = std::uniform_int_distribution<int64_t>(1, int64_t(ids.size()))(rng);
            TQDBKeyPath path;
            index.PathOfRecordNo(kSession, n, path);
            EXPECT_EQ(index.RecordAt(kSession, path), ids[size_t(n - 1)]);
            EXPECT_EQ(index.RecordNo(kSession, path), n);
        }
    };

    uint16_t nextSlot = 0;
    for (int round = 0; round < 10; ++round) {
        const bool growing = round < 5;
        for (int op = 0; op < 120; ++op) {
            // An empty model always inserts, so a removal always has an entry to pick.
            if (model.empty() || std::uniform_int_distribution<int>(0, 9)(rng) < (growing ? 7 : 3)) {
                // The slot keeps increasing, so identifiers never repeat even when their pages do.
                const TQDBRecordID id{std::uniform_int_distribution<int32_t>(1, 60)(rng), nextSlot++};
                const std::optional<int16_t> g = randomGrp();
                add(index, id, table.record(int32_t(id.Slot), {}, {}, g));
                model.emplace(std::pair(GrpKey{g}, id), 0);
            } else {
                auto it = model.begin();
                std::advance(it, std::uniform_int_distribution<size_t>(0, model.size() - 1)(rng));
                remove(index, it->first.second);
                model.erase(it);
            }
        }
        SCOPED_TRACE(round);
        verify();
    }
    // Deleting every record leaves one empty root leaf under the same page.
    while (!model.empty()) {
        remove(index, model.begin()->first.second);
        model.erase(model.begin());
    }
    verify();
    EXPECT_EQ(index.RootPage(), root);
    TQDBPageHandle page = pm().GetPage(kSession, root);
    // Both flags are stored as the byte 1.
    EXPECT_EQ(page->Data()[kBTreeRootFlagOffset], 1);
    EXPECT_EQ(page->Data()[kBTreeLeafFlagOffset], 1);
    EXPECT_EQ(LoadLE<int32_t>(page->Data() + kBTreeEntryCountOffset), 0);
}

TEST_F(BTreeRecordIndexTest, RandomTruncatedKeysMatchAMultimapModel) {
    TQDBIndexDef& def = AddIndex(defs, "ByName", {Col("Name")});
    TQDBBTreeRecordIndex index(pm(), def, table.fields, &table);
    index.Create(kSession);
    std::multimap<std::pair<std::string, TQDBRecordID>, int> model;
    std::mt19937 rng(31337);
    // Names over {a, b} of 16..28 characters: most share the whole 20-byte
    // prefix, and equal names are common.
    auto randomName = [&] {
        std::string n(16, 'a');
        const int tail = std::uniform_int_distribution<int>(0, 12)(rng);
        for (int i = 0; i < tail; ++i) n += std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 'b' : 'a';
        return n;
    };
    uint16_t nextSlot = 0;
    for (int round = 0; round < 8; ++round) {
        for (int op = 0; op < 80; ++op) {
            // About 70% of the operations insert in the first five rounds and 20% later.
            if (model.empty() || std::uniform_int_distribution<int>(0, 9)(rng) < (round < 5 ? 7 : 2)) {
                const TQDBRecordID id{std::uniform_int_distribution<int32_t>(1, 30)(rng), nextSlot++};
                const std::string n = randomName();
                add(index, id, table.record(0, n));
                model.emplace(std::pair(n, id), 0);
            } else {
                auto it = model.begin();
                std::advance(it, std::uniform_int_distribution<size_t>(0, model.size() - 1)(rng));
                remove(index, it->first.second);
                model.erase(it);
            }
        }
        SCOPED_TRACE(round);
        std::vector<std::pair<std::string, TQDBRecordID>> order;
        std::vector<TQDBRecordID> ids;
        for (auto& [k, v] : model) {
            order.push_back(k);
            ids.push_back(k.second);
        }
        ASSERT_EQ(walk(index), ids);
        // The backward walk must give the same order, including ties in identifier order.
        ASSERT_EQ(walk(index, true), ids);
        index.CheckIntegrity(kSession);
        for (int probe = 0; probe < 6; ++probe) {
            // Half the probes are stored names, which hit ties; the other half are fresh random
            // names.
            const std::string n = probe < 3 ? order[size_t(rng() % order.size())].first : randomName();
            for (C cond : kConditions) {
                for (Dir dir : {Dir::Forward, Dir::Backward}) {
                    SCOPED_TRACE(n + " cond " + std::to_string(int(cond)) + " dir " +
                                 std::to_string(int(dir)));
                    EXPECT_EQ(search(index, table.record(0, n), cond, dir), Expected(order, n, cond, dir));
                }
            }
        }
    }
}

// ---- numbers, estimates, get record ----

TEST_F(BTreeRecordIndexTest, CreateFromRecordsAndEstimateRanges) {
    // 600 records on pages 1 to 60 with slots 0 to 9. Since 7 and 600 share no factor, (i * 7) %
    // 600 runs through 0..599 once each, so the Id values are distinct.
    for (int32_t i = 0; i < 600; ++i)
        table.rows[{int32_t(1 + i / 10), uint16_t(i % 10)}] = table.record((i * 7) % 600);
    TQDBIndexDef& def = AddIndex(defs, "ById", {Col("Id")});
    TQDBBTreeRecordIndex index(pm(), def, table.fields, &table);
    auto it = table.rows.begin();
    // Hands out the rows in identifier order and returns false after the last one.
    const TQDBRecordFeed feed = [&](TQDBRecordID& id, const uint8_t*& record) {
        if (it == table.rows.end()) return false;
        id = it->first;
        record = it->second.data();
        ++it;
        return true;
    };
    index.Create(kSession, &feed);
    // The definition's root page follows the index's.
    EXPECT_EQ(def.RootPage, index.RootPage());
    EXPECT_EQ(index.RecordCount(kSession), 600);
    index.CheckIntegrity(kSession);

    const std::vector<uint8_t> k100 = table.record(100), k200 = table.record(200), k599 = table.record(599);
    // Bounds on the first column: 100 included and 200 excluded, so 100 records lie between them;
    // 599 included is the highest Id.
    const TQDBIndexBound from{k100.data(), 1, true}, to{k200.data(), 1, false}, last{k599.data(), 1, true};
    const int64_t estimate = index.EstimateRecords(kSession, &from, &to, 600);
    EXPECT_GE(estimate, 70);
    EXPECT_LE(estimate, 130);
    EXPECT_EQ(index.EstimateRecords(kSession, nullptr, nullptr, 600), 600);
    EXPECT_EQ(index.EstimateRecords(kSession, &to, &from, 600), 0);  // crossed bounds clamp to 0
    // Only Id 599 lies from that bound on; the check allows a small overshoot.
    EXPECT_LE(index.EstimateRecords(kSession, &last, nullptr, 600), 3);

    int32_t remainder = -1;
    // 216 / 9 = 24 with remainder 216 % 9 = 0.
    EXPECT_EQ(index.EstimatedEntriesPerPage(&remainder), 216 / (5 + 4));
    EXPECT_EQ(remainder, 216 % 9);

    TQDBKeyPath path;
    // 601 is one past the record count.
    ExpectQDBError([&] { index.PathOfRecordNo(kSession, 601, path); }, kErrRecNoTooLarge,
                   "Cannot set RecNo greater than RecordCount");
    // Empty removes every entry but keeps the index usable.
    index.Empty(kSession);
    EXPECT_EQ(index.RecordCount(kSession), 0);
    ExpectQDBError([&] { index.PathOfRecordNo(kSession, 1, path); }, kErrEmptyIndex,
                   "Cannot retreive record from empty index");
    // Drop also sets the definition's root page to -1, after which navigation has no root to start
    // from.
    index.Drop(kSession);
    EXPECT_EQ(def.RootPage, -1);
    ExpectQDBError([&] { index.First(kSession, path); }, kErrInvalidPageNumber, "Invalid page number");
}

// A cache that hands out whatever route it was last told, for any record.
class StickyCache : public IQDBIndexPositionCache {
public:
    // Answers every lookup with the last stored path, whatever the record, and counts lookups, so
    // GetRecord can be handed a route for the wrong record.
    bool Find(const TQDBBTreeRecordIndex&, int32_t, const TQDBRecordID&, TQDBKeyPath& path) override {
        ++finds;
        if (!has) return false;
        path = last;
        return true;
    }
    // Only the latest stored path is kept.
    void Store(const TQDBBTreeRecordIndex&, int32_t, const TQDBRecordID&, const TQDBKeyPath& path) override {
        last = path;
        has = true;
    }
    TQDBKeyPath last;
    bool has = false;
    int finds = 0;
};

TEST_F(BTreeRecordIndexTest, GetRecordWalksInIndexOrder) {
    TQDBIndexDef& def = AddIndex(defs, "ByCity", {Col("City")});
    TQDBBTreeRecordIndex index(pm(), def, table.fields, &table);
    TQDBIndexRecordRequest request;
    // No root exists before Create.
    ExpectQDBError([&] { index.GetRecord(kSession, request); }, kErrInvalidPageNumber, "Invalid page number");
    index.Create(kSession);
    std::vector<TQDBRecordID> expected;
    for (int i = 0; i < 40; ++i) {
        // 13 and 40 share no factor, so the cities C100 to C139 each occur once, in mixed order.
        const std::string city = "C" + std::to_string(100 + (i * 13) % 40);
        add(index, {int32_t(3 + i), 0}, table.record(i, {}, city));
    }
    expected = walk(index);
    std::vector<uint8_t> buffer(size_t(table.fields.MemoryRecordSize()));
    StickyCache cache;

    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached);
        // Each pass starts from a reset request.
        request = TQDBIndexRecordRequest{};
        request.First = true;
        request.Buffer = buffer.data();
        request.Cache = cached ? &cache : nullptr;
        request.Mode = TQDBIndexRecordMode::grmPrior;
        // Prior from the first position reports the beginning at once.
        EXPECT_EQ(index.GetRecord(kSession, request), kGetRecordBeginning);
        request.Mode = TQDBIndexRecordMode::grmNext;
        std::vector<TQDBRecordID> got;
        int answer;
        while ((answer = index.GetRecord(kSession, request)) == kGetRecordFound) {
            got.push_back(request.RecordID);
            // Each found record's bytes are copied into the request's buffer.
            EXPECT_EQ(buffer, table.rows[request.RecordID]);
        }
        EXPECT_EQ(answer, kGetRecordEnd);
        EXPECT_TRUE(request.Last);
        EXPECT_EQ(got, expected);
        // Another Next past the end keeps answering the end.
        EXPECT_EQ(index.GetRecord(kSession, request), kGetRecordEnd);  // next after the end
        // Prior from after the end starts at the last entry.
        request.Mode = TQDBIndexRecordMode::grmPrior;
        got.clear();
        // Prepending each found record rebuilds ascending order for the comparison.
        while ((answer = index.GetRecord(kSession, request)) == kGetRecordFound)
            got.insert(got.begin(), request.RecordID);
        EXPECT_EQ(answer, kGetRecordBeginning);
        EXPECT_TRUE(request.First);
        EXPECT_EQ(got, expected);
    }
    // The cached pass consulted the cache.
    EXPECT_GT(cache.finds, 0);

    // The cache's route is for another record: the answer still follows the
    // current record.
    request = TQDBIndexRecordRequest{};
    request.Cache = &cache;
    // The cache still holds a path stored during the earlier passes, not necessarily the path of
    // this record.
    request.RecordID = expected[10];
    request.Mode = TQDBIndexRecordMode::grmNext;
    ASSERT_EQ(index.GetRecord(kSession, request), kGetRecordFound);
    EXPECT_EQ(request.RecordID, expected[11]);

    // An identifier that is absent from the table.
    request.RecordID = TQDBRecordID{999, 9};  // not in the table
    EXPECT_EQ(index.GetRecord(kSession, request), kGetRecordNotFound);
    request.Mode = TQDBIndexRecordMode::grmCurrent;
    ExpectQDBError([&] { index.GetRecord(kSession, request); }, kErrGetRecordModeCurrent,
                   "Invalid get record mode for index: grmCurrent");
}

// ---- damaged pages ----

TEST_F(BTreeRecordIndexTest, DamagedPagesNameTheIndexAndThePage) {
    TQDBIndexDef& def = AddIndex(defs, "ByGrp", {Col("Grp")});
    TQDBBTreeRecordIndex index(pm(), def, table.fields, &table, "People");
    index.Create(kSession);
    // Equal keys in identifier order, over several leaves.
    for (uint16_t s = 0; s < 60; ++s) add(index, {5, s}, table.record(0, {}, {}, int16_t(s / 20)));
    // Grp s / 20 gives three groups of 20 equal keys, ordered inside each group by slot; the
    // undamaged tree passes the check.
    index.CheckIntegrity(kSession);
    TQDBKeyPath path;
    ASSERT_TRUE(index.First(kSession, path));
    ASSERT_TRUE(index.Next(kSession, path));
    // The leaf of the second entry; the swap below treats its entries 0 and 1 as the two first
    // equal-keyed entries.
    const int32_t leaf = path.Leaf().PageNo;
    // An entry is the 3-byte key followed by the 6-byte record identifier.
    const int entrySize = 3 + 6;
    // Swap the identifiers of the first two (equal-keyed) entries.
    {
        TQDBPageHandle page = pm().GetPage(kSession, leaf);
        page.MarkDirty();
        uint8_t* e = page->Data() + kBTreeHeaderSize;
        // Swaps bytes 3 to 8 of entries 0 and 1, which are the identifiers only; the equal keys
        // stay, so the tie is now out of identifier order.
        for (int i = 3; i < entrySize; ++i) std::swap(e[i], e[entrySize + i]);
    }
    ExpectQDBError([&] { index.CheckIntegrity(kSession); }, kErrIntegrity,
                   "Index integrity violated. PageNo=" + std::to_string(leaf) + " EntryNo=1");
    // A key size that is not the index's.
    {
        TQDBPageHandle page = pm().GetPage(kSession, leaf);
        page.MarkDirty();
        // The swapped identifiers stay in place; this adds a header fault to the same leaf.
        StoreLE<uint16_t>(page->Data() + kBTreeKeySizeOffset, 40);
    }
    // Navigation refuses the page with a message naming the index and its table.
    ExpectQDBError([&] { walk(index); }, kErrCorruptKeySize,
                   "Index 'ByGrp' of table 'People' is corrupted: page " + std::to_string(leaf) +
                       " has key size 40, expected 3");
    ExpectQDBError(
        [&] {
            // Inserting also reaches the broken leaf and refuses it with the same code.
            index.InsertKey(kSession, table.record(0, {}, {}, int16_t(0)).data(), {1, 0});
        },
        kErrCorruptKeySize);
}

}  // namespace
