// The builder of the delivered vault database, Data/FerroData.fxv: the
// permanent tables "Lock", "Root", "DataTypes" and "Tip Of Day", one table
// per category of records, and the tips. Everything is made through the
// dataset components, in a fixed order, so two builds hold the same tables
// and records (only the encrypted bytes differ). Tools layer; calls the
// dataset layer.
#pragma once

#include <string>
#include <vector>

namespace ferrodata {

// One category: its table name (shown to the user), its picture in the
// vault's image lists and its own fields in order; the first is the record's
// name, the last the notes. A name ending in a blank marks a secret.
struct TCategory {
    std::string Name;
    int ImageIndex;
    std::vector<std::string> Fields;
};

const std::vector<TCategory>& Categories();
const std::vector<std::string>& Tips();

// Field sizes: combinations are stored hashed and need the room.
constexpr int kCombinationSize = 128;
constexpr int kHintSize = 255;
constexpr int kNameSize = 80;
constexpr int kValueSize = 255;

// Creates the database file (replacing one of that name) under the password.
void BuildFerroData(const std::string& fileName, const std::string& password);
// The same with other categories (a vault of a different shape, such as the
// benchmark's).
void BuildFerroData(const std::string& fileName, const std::string& password,
                    const std::vector<TCategory>& categories);

// The DatabasePassword of a configuration file ([Vault] section); empty when
// the file or the setting is missing.
std::string ReadDatabasePassword(const std::string& configFile);

}  // namespace ferrodata
