// How the command-line tail splits into the admin client's path and the port text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "split_cases.h"
#include "stop_command.h"

namespace {

class SplitArgumentsTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitArgumentsTest, YieldsPathAndPort)
{
    const SplitCase &c = GetParam();
    // Filled with garbage, not zeros: the split alone must leave both values terminated.
    char path[ToolPathSize];
    char port[PortTextSize];
    std::memset(path, 'x', sizeof path);
    std::memset(port, 'x', sizeof port);

    SplitArguments(c.tail.c_str(), path, port);

    EXPECT_EQ(c.path, path);
    EXPECT_EQ(c.port, port);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitArgumentsTest, testing::ValuesIn(SplitCases),
                         [](const testing::TestParamInfo<SplitCase> &info) { return info.param.name; });

}  // namespace
