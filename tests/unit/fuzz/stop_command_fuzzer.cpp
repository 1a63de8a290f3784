// libFuzzer target over the splitting of the command-line tail and the building of the command.
// Input: a password, a newline, then the tail (without a newline, the whole input is the tail and
// the password is a usable one). Every buffer is exactly its documented size on the heap, so the
// address sanitizer sees any byte read or written past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "stop_command_text.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// The rules, stated again independently of the code under test.
bool PortIsUsable(const std::string &port)
{
    std::size_t digits = 0;
    while (digits < port.size() && port[digits] >= '0' && port[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 5 || port.find_first_not_of(' ', digits) != std::string::npos)
        return false;
    const long value = std::strtol(port.substr(0, digits).c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

bool PasswordIsUsable(const std::string &password)
{
    if (password.empty())
        return false;
    for (unsigned char c : password)
        if (c <= ' ' || c == 0x7F || c == '"')
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    if (input.find('\0') != std::string::npos)
        return 0;  // a command line holds no zero byte
    const std::size_t newline = input.find('\n');
    const std::string password = newline == std::string::npos ? "Aq7#kLm2$Z" : input.substr(0, newline);
    const std::string tail = newline == std::string::npos ? input : input.substr(newline + 1);

    // Exactly sized copies: nothing past their ends is ours.
    std::unique_ptr<char[]> tailCopy(new char[tail.size() + 1]);
    std::memcpy(tailCopy.get(), tail.c_str(), tail.size() + 1);
    std::unique_ptr<char[]> path(new char[ToolPathSize]);
    std::unique_ptr<char[]> port(new char[PortTextSize]);
    std::unique_ptr<char[]> command(new char[CommandBufferSize]);
    std::unique_ptr<char[]> passwordCopy(new char[password.size() + 1]);
    std::memcpy(passwordCopy.get(), password.c_str(), password.size() + 1);

    SplitArguments(tailCopy.get(), path.get(), port.get());

    // Both values are terminated inside their buffers, and come from the tail.
    Require(memchr(path.get(), '\0', ToolPathSize) != nullptr);
    Require(memchr(port.get(), '\0', PortTextSize) != nullptr);
    const std::string pathText = path.get();
    const std::string portText = port.get();
    Require(pathText.empty() || tail.find(pathText) != std::string::npos);
    Require(portText.empty() || tail.find(portText) != std::string::npos);
    Require(pathText.empty() || pathText.size() >= 4);
    if (!pathText.empty()) {
        const std::string extension = pathText.substr(pathText.size() - 4);
        Require(extension == ".exe" || extension == ".EXE");
    }

    const bool built = BuildStopCommand(command.get(), pathText.empty() ? nullptr : path.get(),
                                        portText.empty() ? nullptr : port.get(), passwordCopy.get());

    const bool acceptable = !pathText.empty() && pathText.find('"') == std::string::npos &&
                            PortIsUsable(portText) && PasswordIsUsable(password);
    const std::string expected = "\"" + pathText + "\" --user=tesadm --password=" + password +
                                 " --port=" + portText + " --socket=\"TesselMySql" + portText +
                                 "\" shutdown";
    if (built) {
        // Only acceptable values, the exact fixed words, and no more than the buffer holds.
        Require(acceptable);
        Require(std::strlen(command.get()) <= CommandBufferSize - 1);
        Require(expected == command.get());
    } else {
        Require(command[0] == '\0');
        Require(!acceptable || expected.size() > CommandBufferSize - 1);
    }
    return 0;
}
