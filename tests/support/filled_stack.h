// RunStopCommand run in the test's own process on a stack filled first with a pattern: what its
// buffers held before is then known, and what it leaves there can be looked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "stop_command.h"

__attribute__((noinline)) inline void FillStackBelow(const char *pattern, std::size_t length)
{
    volatile char area[16384];
    for (std::size_t i = 0; i < sizeof area; ++i)
        area[i] = pattern[i % length];
}

// The frame between the test and RunStopCommand keeps whatever the test calls afterwards (a smaller
// frame at the same depth) from writing over the stack that RunStopCommand used. Gives the upper end
// of that stack.
__attribute__((noinline)) inline std::uintptr_t RunStopCommandBelowAGap(const std::string &path,
                                                                        const char *port,
                                                                        const char *pattern,
                                                                        std::size_t length)
{
    volatile char gap[512];
    gap[0] = 0;
    FillStackBelow(pattern, length);
    RunStopCommand(path.c_str(), port);
    return reinterpret_cast<std::uintptr_t>(&gap[0]);
}
