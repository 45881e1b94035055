// Helpers shared by every test binary: a private temporary folder per test
// and small file utilities for building faulty fixtures by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qdbtest {

// A fresh folder under the system temporary folder, removed with everything in
// it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Full path of a file inside the folder, as a string.
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Overwrites bytes of an existing file in place.
void patchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes);

}  // namespace qdbtest
