// Where qdbshell takes a database password from: the QDB_PASSWORD environment
// variable, a file named with --password-file, or a prompt without echo when
// standard input is a terminal. Never from the command line, where every user
// of the machine could read it in the process list.
#pragma once

#include <optional>
#include <string>

namespace qdbshell {

// The password, or an empty one when none was given. Throws
// std::runtime_error when the password file cannot be read.
std::string ReadPassword(const std::optional<std::string>& passwordFile, const std::string& prompt);

// A new password: the first line of newPasswordFile, or typed twice without
// echo at a terminal. Throws std::runtime_error when the two typed ones
// differ, when the file cannot be read, or when there is neither a file nor
// a terminal.
std::string ReadNewPassword(const std::optional<std::string>& newPasswordFile);

}  // namespace qdbshell
