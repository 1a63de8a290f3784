// Writes the fuzzer's seed corpus into the folder given: every tail of the splitting table, with a
// usable password and with an unusable one.
#include <fstream>
#include <iostream>
#include <string>

#include "split_cases.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: write_seeds FOLDER\n";
        return 2;
    }
    int number = 0;
    for (const SplitCase &c : SplitCases) {
        for (const char *password : {"Aq7#kLm2$Z", "pass word"}) {
            std::ofstream seed(std::string(argv[1]) + "/seed-" + std::to_string(++number),
                               std::ios::binary);
            seed << password << '\n' << c.tail;
        }
    }
    return 0;
}
