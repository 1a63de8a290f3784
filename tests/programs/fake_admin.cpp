// Stand-in for the admin client in the tests: records how it was started to the file named by
// FAKE_ADMIN_RECORD (its command line, priority, start-up record, error mode, whether the password
// variable reached it, and whether it is a 32- or 64-bit program), then sleeps FAKE_ADMIN_SLEEP_MS
// milliseconds, appends "ended" and exits with FAKE_ADMIN_EXIT (all optional). Built for 32-bit and
// for 64-bit Windows.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "stop_command_text.h"

static int NumberFromEnvironment(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : 0;
}

int main()
{
    const char *recordPath = std::getenv("FAKE_ADMIN_RECORD");
    if (recordPath == nullptr)
        return 99;

    STARTUPINFOA startup;
    GetStartupInfoA(&startup);

    FILE *record = std::fopen(recordPath, "wb");
    if (record == nullptr)
        return 98;
    std::fprintf(record, "command_line=%s\n", GetCommandLineA());
    std::fprintf(record, "priority_class=%lu\n", GetPriorityClass(GetCurrentProcess()));
    std::fprintf(record, "startup=%lu %lu %lu %lu %lu %lu %lu %lu %u %u\n", startup.dwFlags, startup.dwX,
                 startup.dwY, startup.dwXSize, startup.dwYSize, startup.dwXCountChars,
                 startup.dwYCountChars, startup.dwFillAttribute, startup.wShowWindow,
                 startup.cbReserved2);
    std::fprintf(record, "error_mode=%u\n", GetErrorMode());
    std::fprintf(record, "password_variable=%s\n",
                 GetEnvironmentVariableA(AdminPasswordVariable, nullptr, 0) != 0 ||
                         GetLastError() != ERROR_ENVVAR_NOT_FOUND
                     ? "present"
                     : "absent");
    std::fprintf(record, "bits=%u\n", static_cast<unsigned>(8 * sizeof(void *)));
    std::fclose(record);

    Sleep(NumberFromEnvironment("FAKE_ADMIN_SLEEP_MS"));

    record = std::fopen(recordPath, "ab");
    if (record == nullptr)
        return 97;
    std::fputs("ended\n", record);
    std::fclose(record);
    return NumberFromEnvironment("FAKE_ADMIN_EXIT");
}
