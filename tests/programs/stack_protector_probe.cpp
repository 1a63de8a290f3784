// Built like the utility, with its stack protection: "canary FILE" writes the canary of this run;
// "overflow TEXT" copies TEXT into an 8-byte buffer on the stack, and a TEXT that long overwrites
// the canary.
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" void *__stack_chk_guard;

__attribute__((noinline)) static void CopyIntoSmallBuffer(const char *text)
{
    char buffer[8];
    std::memcpy(buffer, text, std::strlen(text));  // unchecked on purpose
    std::printf("copied %.*s\n", static_cast<int>(sizeof buffer), buffer);
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "canary") == 0) {
        FILE *file = std::fopen(argv[2], "wb");
        if (file == nullptr)
            return 3;
        std::fprintf(file, "%08lx",
                     static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(__stack_chk_guard)));
        std::fclose(file);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "overflow") == 0) {
        CopyIntoSmallBuffer(argv[2]);
        return 0;
    }
    return 2;
}
