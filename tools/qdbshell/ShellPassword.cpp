/*
 * ReadPassword takes the first source present: the password file, then the QDB_PASSWORD
 * environment variable, then a prompt without echo when standard input is a terminal. Failing all
 * three, it returns an empty password. ReadNewPassword ignores the environment variable and
 * accepts only a file or two matching entries typed at a terminal.
 */
#include "ShellPassword.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace qdbshell {

namespace {

std::string StripLineEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Echo is switched off only when tcgetattr succeeds, and the saved settings are restored after
// reading. The newline replaces the Enter key press, which was not echoed.
std::string PromptWithoutEcho(const std::string& prompt) {
    std::cerr << prompt << std::flush;
    termios old{};
    bool restore = tcgetattr(STDIN_FILENO, &old) == 0;
    if (restore) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (restore) tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cerr << "\n";
    return StripLineEnd(line);
}

// Binary mode keeps a "\r" at the end of a Windows-style line, and StripLineEnd then removes it.
// Only the first line counts, so an empty file gives an empty password.
std::string FirstLine(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the password file " + file);
    std::string line;
    std::getline(in, line);
    return StripLineEnd(line);
}

}  // namespace

std::string ReadPassword(const std::optional<std::string>& passwordFile, const std::string& prompt) {
    if (passwordFile) return FirstLine(*passwordFile);
    // An environment variable that is set but empty still wins: QDB_PASSWORD= yields an empty
    // password with no prompt.
    if (const char* env = std::getenv("QDB_PASSWORD")) return env;
    if (isatty(STDIN_FILENO)) return PromptWithoutEcho(prompt);
    return {};
}

std::string ReadNewPassword(const std::optional<std::string>& newPasswordFile) {
    if (newPasswordFile) return FirstLine(*newPasswordFile);
    if (!isatty(STDIN_FILENO)) {
        throw std::runtime_error("the new password must come from --new-password-file or be typed at a terminal");
    }
    std::string first = PromptWithoutEcho("New password: ");
    std::string second = PromptWithoutEcho("New password again: ");
    // The two entries are compared before anything is written, so a mismatch leaves the file
    // untouched.
    if (first != second) throw std::runtime_error("the two new passwords differ; nothing was changed");
    return first;
}

}  // namespace qdbshell
