// The delivered categories and tips: data, not rules. Picture numbers refer
// to the vault's image lists (20 and 21 are the folder pictures).
#include "FerroDataBuilder.h"

namespace ferrodata {

// Returns a function-local static, so the list is built once on the first call and every caller
// gets the same vector. Each entry gives a category name, its picture number and its field names
// in the listed order. Some names end in a space, such as "Password " and "PIN ". That space is
// part of the string, so "Password " and "Password" are different names to anything that compares
// them.
const std::vector<TCategory>& Categories() {
    // Picture numbers run from 0 to 11 in the order the categories appear. "Notes" is the last
    // field of every category, and "Secure Notes" has only "Title" and "Notes".
    static const std::vector<TCategory> categories = {
        {"Bank Accounts",
         0,
         {"Account Name", "Bank Name", "Account Number", "Sort Code", "Online Login", "Password ", "PIN ",
          "Website", "Notes"}},
        {"Credit Cards",
         1,
         {"Card Name", "Card Holder", "Card Number ", "Expiry Date", "Security Code ", "PIN ", "Issuer Phone",
          "Notes"}},
        {"Web Logins", 2, {"Site Name", "Website", "User Name", "Password ", "E-mail", "Notes"}},
        {"E-mail Accounts",
         3,
         {"Account Name", "E-mail Address", "Password ", "Incoming Server", "Outgoing Server", "Website",
          "Notes"}},
        {"Software Licences",
         4,
         {"Product", "Version", "Licence Key ", "Licensed To", "Purchase Date", "Website", "Notes"}},
        {"Identity Documents",
         5,
         {"Document", "Full Name", "Document Number ", "Issued By", "Issue Date", "Expiry Date", "Notes"}},
        {"Secure Notes", 6, {"Title", "Notes"}},
        {"Wi-Fi Networks",
         7,
         {"Network Name", "Password ", "Security", "Router Login", "Router Password ", "Notes"}},
        {"Contacts", 8, {"Name", "Phone", "Mobile", "E-mail", "Address", "Website", "Notes"}},
        {"Insurance Policies",
         9,
         {"Policy Name", "Insurer", "Policy Number", "Phone", "Renewal Date", "Website", "Notes"}},
        {"Memberships", 10, {"Membership", "Member Number", "User Name", "Password ", "Website", "Notes"}},
        {"Computer Logins", 11, {"Computer", "User Name", "Password ", "Domain", "Notes"}},
    };
    // The reference stays valid for the rest of the program because it points at the static and
    // not at a copy.
    return categories;
}

// Returns a function-local static like Categories(), built once and shared by all callers; each
// string is one whole tip.
const std::vector<std::string>& Tips() {
    // Adjacent string literals are joined by the compiler, so a tip split over several lines is
    // still one entry. For example, "Set or Change " "Folder " "Password" becomes the single text
    // "Set or Change Folder Password". A missing comma between two tips would merge them into one
    // entry without any error.
    static const std::vector<std::string> tips = {
        "Everything you keep in Ferrobox lives in one encrypted file. Nothing is written anywhere in the "
        "clear.",
        "Your safe combination is never stored as you typed it. Choose eight digits nobody could guess from "
        "your birthday or your phone number.",
        "Click the digits on the pad with the mouse. A key logger that watches the keyboard sees nothing.",
        "A combination hint should remind you, not tell others. \"The year we moved\" is better than the "
        "digits.",
        "Folders keep records apart: one for home, one for work, one for the family.",
        "A folder can have a combination of its own. Right-click the folder and choose \"Set or Change "
        "Folder "
        "Password\".",
        "Double-click a category to see its records in the open folder.",
        "Click a column header in the records list to sort by it. Click it again to reverse the order.",
        "Tick the boxes of several records and press \"Remove\" to delete them all at once.",
        "\"Copy to Clipboard\" copies one field of the selected record, so you never have to retype a long "
        "account number.",
        "A copied secret is cleared from the clipboard after ten seconds.",
        "Records with a \"Website\" field open their web page with \"Open Website\".",
        "Fields marked with the \"(Anti-Hacker Keyboard)\" button can be typed with mouse clicks alone.",
        "The Anti-Hacker Keyboard can make a new random password for you: press \"Generate Random "
        "Passwords\".",
        "Use a different password for every web site. If one site leaks it, the others stay safe.",
        "\"Report\" shows the records as a table, \"Icons\" as large pictures. Switch with \"View Style\".",
        "Print the records of a category, or only the ticked ones, with \"Print\".",
        "Back up your vault with \"Backup Data..\" in the File menu and keep the copy on another drive.",
        "With \"Automatic Backup Data\" on, Ferrobox copies your vault every time you close it.",
        "A backup opens only with the same combination that was in force when it was made.",
        "Ferrobox locks itself after the idle time you choose under \"Auto Lock Program\".",
        "Closing the main window to the tray keeps Ferrobox running; opening it again asks for the "
        "combination.",
        "\"Starts With Windows\" starts Ferrobox in the tray when you log in.",
        "Change your safe combination from time to time with \"Change My Safe Combination..\" in the Manage "
        "menu.",
        "Try the \"Vista\" skin under Options > Skins if you prefer a lighter look.",
        "Keep the numbers of your identity documents in the vault: after a loss, they speed up the "
        "replacement.",
        "Write down the serial numbers of your software licences before you reinstall a computer.",
        "Store your Wi-Fi password in Ferrobox and you will never have to turn the router over again.",
        "Secure Notes hold anything that fits no other category: door codes, answers to security questions, "
        "recovery codes.",
        "Only one copy of Ferrobox runs at a time. Starting it again brings the running copy to the front.",
        "The name of a record must be unique within its category and folder.",
        "Ferrobox keeps no record of your combination attempts outside your vault, and three wrong entries "
        "close the program.",
    };
    // Tips keep their listed order, so the index of a tip in this vector is fixed by its position
    // here.
    return tips;
}

}  // namespace ferrodata
