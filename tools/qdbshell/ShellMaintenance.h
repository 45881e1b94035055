// qdbshell's maintenance commands: compact a database into a new file,
// repair one in place, change its password. They work through the database
// component of the dataset layer, which writes the new file beside its final
// place and renames it there only when it is complete.
#pragma once

#include <string>

namespace qdbshell {

// Progress goes to standard error when it is a terminal.
// Compacts source (opened with password) into target, same password.
int CompactCommand(const std::string& source, const std::string& target, const std::string& password);
// Repairs file in place; prints the errors the repair collected (exit 1
// when there were any, 0 when none).
int RepairCommand(const std::string& file, const std::string& password);
// Writes file again under newPassword.
int PasswdCommand(const std::string& file, const std::string& password, const std::string& newPassword);

}  // namespace qdbshell
