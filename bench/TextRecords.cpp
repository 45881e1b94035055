// Text-like records and short texts from a small vocabulary.
#include "TextRecords.h"

#include <cctype>
#include <cstdio>
#include <iterator>
#include <random>
#include <string_view>

namespace qdbbench {

namespace {

// Common words first: the draw below favours the front of the list.
constexpr std::string_view kWords[] = {
    "the",      "and",       "account",  "for",     "with",    "login",     "password", "bank",
    "card",     "mail",      "home",     "work",    "number",  "code",      "user",     "online",
    "service",  "access",    "to",       "of",      "is",      "in",        "my",       "old",
    "new",      "changed",   "since",    "office",  "phone",   "mobile",    "internet", "shop",
    "store",    "insurance", "policy",   "tax",     "energy",  "health",    "doctor",   "school",
    "family",   "travel",    "flight",   "hotel",   "booking", "reference", "customer", "support",
    "contract", "renewal",   "monthly",  "yearly",  "payment", "invoice",   "server",   "router",
    "wireless", "network",   "admin",    "backup",  "key",     "licence",   "software", "question",
    "answer",   "security",  "pin",      "safe",    "deposit", "box",       "garage",   "door",
    "alarm",    "gym",       "library",  "club",    "member",  "forum",     "game",     "music",
    "video",    "photo",     "cloud",    "drive",   "storage", "shared",    "private",  "personal",
    "business", "savings",   "credit",   "debit",   "loan",    "mortgage",  "pension",  "fund",
    "broker",   "exchange",  "wallet",   "expires", "valid",   "until",     "January",  "March",
    "June",     "October",   "December", "Monday",  "ask",     "call",      "before",   "after",
    "every",    "first",     "last",     "second",  "note",    "remember",  "do",       "not",
    "share",    "water"};

// Folder names and mail domains are drawn with equal chances, unlike the skewed word draw.
constexpr std::string_view kFolders[] = {"Banking", "Email",   "Shopping", "Work",   "Travel",
                                         "Health",  "Network", "Software", "Family", "Misc"};
constexpr std::string_view kDomains[] = {"example.com",   "example.org", "mail.example.net",
                                         "example.co.uk", "example.de",  "example.fr"};
// The password alphabet leaves out I, O, l, 0 and 1.
constexpr std::string_view kPasswordChars =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!#$%&*+-=?@";

// Every random choice here comes from one mt19937_64 engine, so the same seed and the same order
// of calls always give the same text. Reordering or adding draws changes all output that follows.
class Words {
public:
    explicit Words(uint64_t seed) : m_rng(seed) {}

    // Because u is uniform in [0, 1), half of all draws have u below 0.5 and so land in the first
    // quarter of kWords.
    std::string_view Word() {
        // u^2 skews the draw towards the common words at the front.
        const double u = m_unit(m_rng);
        // u * u stays below 1, so the index stays below the size of kWords.
        return kWords[size_t(u * u * std::size(kWords))];
    }
    // Both bounds are inclusive: Between(0, 2) yields 0, 1 or 2.
    size_t Between(size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(m_rng); }
    std::string Capitalised(std::string_view w) {
        std::string s(w);
        // The byte goes through uint8_t first, because std::toupper needs a value that fits an
        // unsigned char.
        if (!s.empty()) s[0] = char(std::toupper(uint8_t(s[0])));
        return s;
    }
    std::string Password() {
        // A password is 10 to 16 characters long, with each character drawn from kPasswordChars.
        std::string s(Between(10, 16), ' ');
        for (char& c : s) c = kPasswordChars[Between(0, kPasswordChars.size() - 1)];
        return s;
    }
    std::mt19937_64& Rng() { return m_rng; }

private:
    std::mt19937_64 m_rng;
    std::uniform_real_distribution<double> m_unit{0.0, 1.0};
};

// Builds one pipe-separated record from a fixed series of draws. The number is zero-padded to six
// digits, for example "Record 000042", and larger numbers only widen it, which the 64-byte head
// buffer holds.
std::string RecordLine(Words& w, size_t number) {
    char head[64];
    std::snprintf(head, sizeof head, "Record %06zu | Folder: ", number);
    std::string line = head;
    line += kFolders[w.Between(0, std::size(kFolders) - 1)];
    line += " | Title: ";
    line += w.Capitalised(w.Word());
    line += ' ';
    line += w.Capitalised(w.Word());
    line += " | Login: ";
    line += w.Word();
    line += '.';
    line += w.Word();
    line += std::to_string(w.Between(1, 99));
    line += '@';
    line += kDomains[w.Between(0, std::size(kDomains) - 1)];
    line += " | Password: ";
    line += w.Password();
    line += " | URL: https://www.";
    line += w.Word();
    line += ".example.com/";
    line += w.Word();
    line += " | Notes: ";
    // The notes hold 8 to 30 words. The first word is capitalised and the last ends with ".\n", so
    // each record ends its own line.
    const size_t words = w.Between(8, 30);
    for (size_t i = 0; i < words; ++i) {
        line += i == 0 ? w.Capitalised(w.Word()) : std::string(w.Word());
        line += i + 1 == words ? ".\n" : " ";
    }
    return line;
}

}  // namespace

// Appends whole record lines until the buffer reaches at least size bytes, then truncates to
// exactly size, so the last line is usually cut off. A size of 0 returns an empty vector.
std::vector<uint8_t> MakeTextRecords(size_t size, uint64_t seed) {
    Words w(seed);
    std::vector<uint8_t> out;
    out.reserve(size + 512);
    for (size_t n = 1; out.size() < size; ++n) {
        const std::string line = RecordLine(w, n);
        out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(size);
    return out;
}

// Each text takes one of three shapes picked evenly: two capitalised words, a word.word plus a
// number like a login, or three words.
std::vector<std::string> MakeShortTexts(size_t count, uint64_t seed) {
    Words w(seed);
    std::vector<std::string> out;
    out.reserve(count);
    while (out.size() < count) {
        std::string s;
        switch (w.Between(0, 2)) {
            case 0:
                s = w.Capitalised(w.Word()) + ' ' + w.Capitalised(w.Word());
                break;
            case 1:
                s = std::string(w.Word()) + '.' + std::string(w.Word()) + std::to_string(w.Between(1, 99));
                break;
            default:
                s = w.Capitalised(w.Word()) + ' ' + std::string(w.Word()) + ' ' + std::string(w.Word());
                break;
        }
        // The cap can cut a text in the middle of a word.
        if (s.size() > 24) s.resize(24);
        if (s.size() < 3) s += "box";
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace qdbbench
