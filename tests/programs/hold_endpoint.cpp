// Holds what a running server instance offers, for the installer's wait tests: the named pipe
// \\.\pipe\TesselMySql<port>, or a TCP listener on 127.0.0.1 or ::1 at the port.
//
//   hold_endpoint pipe|ipv4|ipv6 PORT MILLISECONDS READY_FILE [RECORD_FILE]
//
// Writes READY_FILE once it holds it ("ready PORT"), keeps it MILLISECONDS, then releases it and
// exits with 0. A listener at PORT 0 takes one that the system chooses, from its ephemeral range,
// which no test's port allocator probes: a recording listener there records no probe of another test;
// exits with 2 when it cannot create it (3 for ipv6: the machine has no IPv6 loopback). With
// RECORD_FILE a listener also accepts what connects while it holds the port, and appends a line
// "connection" for each, then "received=N" with the count of bytes the peer sent before it closed
// or a second passed: a program that takes the port while the server is away sees what it is sent.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void WriteReady(const char *path, int port)
{
    FILE *ready = std::fopen(path, "wb");
    if (ready != nullptr) {
        std::fprintf(ready, "ready %d\n", port);
        std::fclose(ready);
    }
}

static void AppendRecord(const char *path, const char *line)
{
    FILE *record = std::fopen(path, "ab");
    if (record != nullptr) {
        std::fputs(line, record);
        std::fclose(record);
    }
}

// Accepts connections on the listener until MILLISECONDS have passed, recording each and the bytes
// it sent (read for at most a second), one connection at a time.
static void RecordConnections(SOCKET listener, DWORD milliseconds, const char *recordPath)
{
    const DWORD start = GetTickCount();
    for (DWORD elapsed = 0; elapsed < milliseconds; elapsed = GetTickCount() - start) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        const DWORD left = milliseconds - elapsed;
        timeval timeout = {static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
        if (select(0, &readable, nullptr, nullptr, &timeout) <= 0)
            continue;
        SOCKET peer = accept(listener, nullptr, nullptr);
        if (peer == INVALID_SOCKET)
            continue;
        AppendRecord(recordPath, "connection\n");
        unsigned long received = 0;
        const DWORD connected = GetTickCount();
        while (GetTickCount() - connected < 1000) {
            fd_set data;
            FD_ZERO(&data);
            FD_SET(peer, &data);
            timeval wait = {0, 100 * 1000};
            if (select(0, &data, nullptr, nullptr, &wait) <= 0)
                continue;
            char buffer[512];
            const int count = recv(peer, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            received += static_cast<unsigned long>(count);
        }
        char line[64];
        std::snprintf(line, sizeof line, "received=%lu\n", received);
        AppendRecord(recordPath, line);
        closesocket(peer);
    }
}

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6) {
        std::fputs("usage: hold_endpoint pipe|ipv4|ipv6 PORT MILLISECONDS READY_FILE [RECORD_FILE]\n",
                   stderr);
        return 2;
    }
    const char *kind = argv[1];
    const int port = std::atoi(argv[2]);
    const DWORD milliseconds = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));

    if (std::strcmp(kind, "pipe") == 0) {
        char name[64];
        std::snprintf(name, sizeof name, "\\\\.\\pipe\\TesselMySql%d", port);
        HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "hold_endpoint: CreateNamedPipe failed (error %lu)\n", GetLastError());
            return 2;
        }
        WriteReady(argv[4], port);
        Sleep(milliseconds);
        CloseHandle(pipe);
        return 0;
    }

    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 2;
    const bool ipv6 = std::strcmp(kind, "ipv6") == 0;
    SOCKET listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        return ipv6 ? 3 : 2;
    int bound;
    if (ipv6) {
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<u_short>(port));
        address.sin6_addr.s6_addr[15] = 1;
        bound = bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    } else {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    if (bound != 0 || listen(listener, 16) != 0) {
        std::fprintf(stderr, "hold_endpoint: cannot listen on %s port %d (error %d)\n", kind, port,
                     WSAGetLastError());
        closesocket(listener);
        return ipv6 ? 3 : 2;
    }
    sockaddr_storage local = {};
    int localSize = sizeof local;
    int held = port;
    if (getsockname(listener, reinterpret_cast<sockaddr *>(&local), &localSize) == 0)
        held = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port
                          : reinterpret_cast<sockaddr_in *>(&local)->sin_port);
    WriteReady(argv[4], held);
    if (argc == 6)
        RecordConnections(listener, milliseconds, argv[5]);
    else
        Sleep(milliseconds);
    closesocket(listener);
    WSACleanup();
    return 0;
}
