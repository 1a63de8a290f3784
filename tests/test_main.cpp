// GoogleTest entry for the Windows test programs. Binary stdout: CTest reads the test list from it,
// and text mode would end every line with a carriage return.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
