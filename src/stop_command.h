// Stopping the product's database server: splitting the utility's command line, building the
// admin client's command line, and running the client to its end.
//
// This header and stop_command_text.cpp use no Windows headers, so the text handling also builds
// and is tested natively.
#pragma once

#include <cstddef>

// Buffer sizes. Each holds at most one character less, for the terminating zero.
constexpr std::size_t ToolPathSize = 260;  // MAX_PATH
constexpr std::size_t PortTextSize = 10;
constexpr std::size_t CommandBufferSize = 256;
constexpr std::size_t AdminPasswordSize = 64;

// The environment variable that holds the password of the product's database account, in the
// single-byte form the utility uses and the wide form its caller wrote.
constexpr char AdminPasswordVariable[] = "TESSEL_ADMIN_PASSWORD";
constexpr wchar_t AdminPasswordVariableWide[] = L"TESSEL_ADMIN_PASSWORD";

// Splits the command-line tail into the admin client's path (up to and including the first ".exe",
// or else the first ".EXE") and the port text that follows it. `path` holds ToolPathSize bytes and
// `port` PortTextSize; a value too long for its buffer is not copied and is left empty.
void SplitArguments(const char *tail, char *path, char *port);

// Skips the program's name at the start of a command line and the blanks after it, as the runtime
// start-up does to find WinMain's tail: the name ends at the first blank or control character
// outside double quotes.
const wchar_t *SkipProgramName(const wchar_t *commandLine);

// True for 1 to 5 decimal digits with a value from 1 to 65535, optionally followed by blanks.
bool IsUsablePort(const char *port);

// True for a non-empty password that can stand unquoted on a command line: no blank, double quote
// or control character.
bool IsUsablePassword(const char *password);

// Formats the stop command into `command` (CommandBufferSize bytes) and returns true, or returns
// false with `command` starting with a zero when the command must not be run: a value absent (null
// or empty) or unusable, a double quote in the path, or a command longer than the buffer holds.
// The buffer may then still hold part of the password: the caller wipes it either way.
bool BuildStopCommand(char *command, const char *path, const char *port, const char *password);

// Best-fit mapping: Windows gives a Unicode caller's text (command line, environment) to a program's
// ANSI view with a look-alike for each character the code page lacks: an accented letter loses its
// accent, a fullwidth backslash or quote becomes an ASCII one, so the text may name another program
// or folder, or carry another password. The utility uses a value only when its ANSI form is exact.
//
// True when the `length` wide characters at `wide` have an exact form in the ANSI code page and that
// form is `ansi`, byte for byte and to its end: no character replaced by a look-alike or by the
// default character.
bool HasExactAnsiForm(const wchar_t *wide, std::size_t length, const char *ansi);

// True when `tail`, the command-line tail that the utility splits, is exactly the caller's own: the
// exact ANSI form (HasExactAnsiForm) of the text after the program's name in `commandLine`, the
// process's wide command line.
bool IsCallersExactTail(const char *tail, const wchar_t *commandLine);

// Takes the password out of the process's environment, which the client would inherit, and out of
// the C runtime's copies of it (what getenv reads, and the start-up copies), wiping their text.
void ForgetAdminPassword();

// Runs the admin client with the stop command and waits for it to end. `path` and `port` are null
// when absent. Starts nothing when any value is refused, the password is not exactly the caller's
// (HasExactAnsiForm, as for the tail), or the client cannot be started.
//
// The password's path: read from AdminPasswordVariable (the ANSI form, and the caller's wide one to
// check it against), then forgotten (ForgetAdminPassword) before anything is started, so that it
// reaches the client on its command line only, in neither its environment nor that of anything it
// starts. Every buffer that held it is wiped once the client has it or it has been refused.
void RunStopCommand(const char *path, const char *port);
