// Prints the PE checksum that a program's header holds and the one Windows computes for the file:
//   image_checksum FILE     ->  "header=XXXXXXXX computed=XXXXXXXX"
// The check of the shipped program compares the two.
#include <windows.h>
#include <imagehlp.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: image_checksum FILE\n", stderr);
        return 2;
    }
    DWORD header = 0, computed = 0;
    const DWORD status = MapFileAndCheckSumA(argv[1], &header, &computed);
    if (status != CHECKSUM_SUCCESS) {
        std::fprintf(stderr, "image_checksum: cannot read %s (%lu)\n", argv[1], status);
        return 1;
    }
    std::printf("header=%08lX computed=%08lX\n", header, computed);
    return 0;
}
