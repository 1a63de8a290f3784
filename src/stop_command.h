// Stopping the product's database server: the checks that the values are exactly the caller's,
// forgetting the password, and running the admin client to its end (stop_command.cpp). The text
// handling they build on is in stop_command_text.h.
#pragma once

#include <cstddef>

#include "stop_command_text.h"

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
