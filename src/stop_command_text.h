// The text handling of the stop: splitting the utility's command line, checking its values and
// building the admin client's command line.
//
// This header and stop_command_text.cpp use no Windows headers, so the text handling also builds
// and is tested natively.
#pragma once

#include <cstddef>

// The values below are the source of their copies in the installer includes and the documents,
// which scripts/check-docs compares with them.

// Buffer sizes. Each holds at most one character less, for the terminating zero.
constexpr std::size_t ToolPathSize = 260;  // MAX_PATH
constexpr std::size_t PortTextSize = 10;
constexpr std::size_t CommandBufferSize = 256;
constexpr std::size_t AdminPasswordSize = 64;

// The account the client logs in as, and the start of the server's pipe name (the port follows).
constexpr char AdminUser[] = "tesadm";
constexpr char PipePrefix[] = "TesselMySql";

// The bytes of the client's command line besides the path, the password and the port (twice):
//   "PATH" --user=tesadm --password=PASSWORD --port=PORT --socket="TesselMySqlPORT" shutdown
constexpr std::size_t CommandFixedBytes = 68;

// The installer includes take a pid file name shorter than this (NSIS cuts every string at 1024
// characters); the utility itself never sees the pid file.
constexpr std::size_t PidFileNameSize = 1024;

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
