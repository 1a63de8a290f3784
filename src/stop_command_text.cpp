// The text handling of the stop command: splitting, checks and formatting. No Windows headers.
#include "stop_command_text.h"

#include <cstring>

namespace {

// The command's fixed text, around the path, the password and the port.
const char PathStart[] = "\"";
const char UserOption[] = "\" --user=";
const char PasswordOption[] = " --password=";
const char PortOption[] = " --port=";
const char SocketOption[] = " --socket=\"";
const char ShutdownCommand[] = "\" shutdown";
static_assert(sizeof(PathStart) + sizeof(UserOption) + sizeof(AdminUser) + sizeof(PasswordOption) +
                      sizeof(PortOption) + sizeof(SocketOption) + sizeof(PipePrefix) +
                      sizeof(ShutdownCommand) - 8 ==
                  CommandFixedBytes,
              "CommandFixedBytes counts the command's fixed text");

const char *SkipBlanksAndQuotes(const char *text)
{
    while (*text == ' ' || *text == '"')
        ++text;
    return text;
}

// Copies `length` characters and a terminator when they fit in `size` bytes; otherwise leaves the
// destination as it is (empty), so an over-long value is absent rather than cut short.
void CopyIfItFits(char *destination, std::size_t size, const char *source, std::size_t length)
{
    if (length >= size)
        return;
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

// Appends `text` at `length` when it leaves room for the terminator in the command buffer.
bool Append(char *command, std::size_t &length, const char *text)
{
    const std::size_t textLength = std::strlen(text);
    if (textLength >= CommandBufferSize - length)
        return false;
    std::memcpy(command + length, text, textLength + 1);
    length += textLength;
    return true;
}

bool IsPresent(const char *text) { return text != nullptr && text[0] != '\0'; }

}  // namespace

void SplitArguments(const char *tail, char *path, char *port)
{
    path[0] = '\0';
    port[0] = '\0';

    const char *position = SkipBlanksAndQuotes(tail);

    // The lower-case extension is searched over the whole rest first.
    const char *extension = std::strstr(position, ".exe");
    if (extension == nullptr)
        extension = std::strstr(position, ".EXE");
    if (extension != nullptr) {
        const char *pathEnd = extension + 4;
        CopyIfItFits(path, ToolPathSize, position, pathEnd - position);
        position = pathEnd;
    }

    // Passes the closing quote of the path, the blanks between and the opening quote of the port.
    position = SkipBlanksAndQuotes(position);
    const char *portEnd = std::strchr(position, '"');
    if (portEnd == nullptr)
        portEnd = position + std::strlen(position);
    CopyIfItFits(port, PortTextSize, position, portEnd - position);
}

const wchar_t *SkipProgramName(const wchar_t *commandLine)
{
    const wchar_t *position = commandLine;
    bool quoted = false;
    for (; *position > L' ' || (*position != L'\0' && quoted); ++position) {
        if (*position == L'"')
            quoted = !quoted;
    }
    while (*position != L'\0' && *position <= L' ')
        ++position;
    return position;
}

bool IsUsablePort(const char *port)
{
    if (port == nullptr)
        return false;
    long value = 0;
    int digits = 0;
    for (; *port >= '0' && *port <= '9'; ++port) {
        if (++digits > 5)
            return false;
        value = value * 10 + (*port - '0');
    }
    if (digits == 0 || value < 1 || value > 65535)
        return false;
    while (*port == ' ')
        ++port;
    return *port == '\0';
}

bool IsUsablePassword(const char *password)
{
    if (!IsPresent(password))
        return false;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(password); *c; ++c) {
        if (*c <= ' ' || *c == 0x7F || *c == '"')
            return false;
    }
    return true;
}

bool BuildStopCommand(char *command, const char *path, const char *port, const char *password)
{
    command[0] = '\0';
    if (!IsPresent(path) || std::strchr(path, '"') != nullptr || !IsUsablePort(port) ||
        !IsUsablePassword(password))
        return false;

    // The port appears twice: as the port and as the suffix of the pipe name.
    const char *const parts[] = {PathStart,      path,       UserOption, AdminUser,
                                 PasswordOption, password,   PortOption, port,
                                 SocketOption,   PipePrefix, port,       ShutdownCommand};
    std::size_t length = 0;
    for (const char *part : parts) {
        if (!Append(command, length, part)) {
            command[0] = '\0';
            return false;
        }
    }
    return true;
}
