// ferrodata: builds the delivered data folder. Usage:
//   ferrodata DATA_FOLDER CONFIG_FILE
// makes DATA_FOLDER/FerroData.fxv encrypted under the configuration's
// DatabasePassword and copies the configuration beside it as
// DATA_FOLDER/FerroData.conf (readable by its owner only). Tools layer.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "FerroDataBuilder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_FOLDER CONFIG_FILE\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path data = argv[1];
    const std::string password = ferrodata::ReadDatabasePassword(argv[2]);
    if (password.empty()) {
        std::fprintf(stderr, "%s has no [Vault] DatabasePassword setting\n", argv[2]);
        return 2;
    }
    try {
        fs::create_directories(data / "Backup");
        ferrodata::BuildFerroData((data / "FerroData.fxv").string(), password);
        const fs::path config = data / "FerroData.conf";
        fs::copy_file(argv[2], config, fs::copy_options::overwrite_existing);
        fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ferrodata: %s\n", e.what());
        return 1;
    }
    return 0;
}
