// Command-line tails and how they split: the table of the splitting tests, and the fuzzer's seeds.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

// One row of the table. An empty path or port means that the split is expected to leave that value
// empty. The tests use name as a suffix of the test name, so it must be unique in the table and
// hold only letters, digits and underscores.
struct SplitCase {
    const char *name;
    std::string tail;
    std::string path;
    std::string port;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in SplitCase's namespace.
inline void PrintTo(const SplitCase &c, std::ostream *out) { *out << c.name; }

// PathOfLength(259) asks for 252 characters here, between the 3 of the drive and the 4 of the
// extension. Its length must be at least 7, or the unsigned subtraction wraps.
inline std::string Long(std::size_t length, char fill = 'd') { return std::string(length, fill); }

// A path of exactly `length` characters that ends in ".exe".
inline std::string PathOfLength(std::size_t length) { return "C:\\" + Long(length - 3 - 4) + ".exe"; }

// A value that is too long is left empty, never cut, and the other one is still given. The first
// ".exe" ends the path, and ".EXE" counts only where no ".exe" follows.
inline const SplitCase SplitCases[] = {
    {"QuotedPathWithBlanks", "\"C:\\Program Files\\Tessel\\admin.exe\" 3306",
     "C:\\Program Files\\Tessel\\admin.exe", "3306"},
    {"QuotedPort", "\"C:\\Program Files\\Tessel\\admin.exe\" \"3306\"",
     "C:\\Program Files\\Tessel\\admin.exe", "3306"},
    {"Unquoted", "C:\\bin\\admin.exe 3306", "C:\\bin\\admin.exe", "3306"},
    {"LeadingBlanksAndQuotes", "  \"\" \"C:\\bin\\admin.exe\"   \"\"42", "C:\\bin\\admin.exe", "42"},
    {"TextAfterQuotedPortIgnored", "\"a.exe\" \"42\" --force", "a.exe", "42"},
    {"TrailingBlankBelongsToPort", "\"C:\\bin\\admin.exe\" 3306 ", "C:\\bin\\admin.exe", "3306 "},
    {"BlanksInsidePortKept", "a.exe 33 06", "a.exe", "33 06"},
    {"PortNotCheckedForDigits", "a.exe --verbose", "a.exe", "--verbose"},
    {"NoExtensionWholeTailIsPort", "  \"abc\" 42", "", "abc"},
    {"MixedCaseExtensionNotRecognised", "a.Exe 42", "", "a.Exe 42"},
    {"UpperCaseExtension", "\"C:\\BIN\\ADMIN.EXE\" 3306", "C:\\BIN\\ADMIN.EXE", "3306"},
    {"LaterLowerCaseWinsOverUpperCase", "C:\\BIN\\ADMIN.EXE 42 x.exe", "C:\\BIN\\ADMIN.EXE 42 x.exe",
     ""},
    {"ExtensionInsideDirectoryEndsPath", "\"C:\\t.exe\\a.exe\" 3306", "C:\\t.exe", "\\a.exe"},
    {"TabIsNotSkipped", "\t\"a.exe\" 42", "\t\"a.exe", "42"},
    {"EmptyTail", "", "", ""},
    {"OnlyBlanksAndQuotes", " \" \"\" ", "", ""},
    {"ExtensionOnly", ".exe", ".exe", ""},
    {"PathOf259CharactersCopied", "\"" + PathOfLength(259) + "\" 42", PathOfLength(259), "42"},
    {"PathOf260CharactersLeftEmpty", "\"" + PathOfLength(260) + "\" 42", "", "42"},
    {"PortOf9CharactersCopied", "a.exe 123456789", "a.exe", "123456789"},
    {"PortOf10CharactersLeftEmpty", "a.exe 1234567890", "a.exe", ""},
    {"LongTailWithoutExtension", Long(5000), "", ""},
};
