// Starts the utility and the minimal launcher in turn, each starting the same quick client, and
// reports the median wall time of each, their ratio, and the peak working set of each. Two variants
// of the launcher, one that also creates a STATIC window and one that also initialises COM, are
// started in turn as well and set against the utility: they tell where its time goes. Given an
// earlier build of the utility as BASELINE_EXE, starts that in turn too and reports the utility's
// time against it: the way to tell whether a change made the start-up slower, as the machine's
// load moves all the figures together.
//
//   bench_driver [ROUNDS [BASELINE_EXE]]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string ProgramDirectory()
{
    char path[MAX_PATH];
    std::string directory(path, GetModuleFileNameA(nullptr, path, sizeof path));
    return directory.substr(0, directory.find_last_of('\\'));
}

struct Sample {
    double milliseconds;
    SIZE_T peakWorkingSet;
};

// With `watchMemory`, reads the peak working set every millisecond while the program runs (once it
// has ended the figure may no longer be had); the time of such a run is not used.
Sample Run(const std::string &commandLine, bool watchMemory = false)
{
    std::string writable = commandLine;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessA(nullptr, &writable[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "cannot start %s\n", commandLine.c_str());
        std::exit(1);
    }
    SIZE_T peak = 0;
    if (watchMemory) {
        do {
            PROCESS_MEMORY_COUNTERS memory = {};
            memory.cb = sizeof memory;
            if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory))
                peak = std::max(peak, memory.PeakWorkingSetSize);
        } while (WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT);
    } else {
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    QueryPerformanceCounter(&end);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return {1000.0 * (end.QuadPart - start.QuadPart) / frequency.QuadPart, peak};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

SIZE_T Largest(const std::vector<Sample> &samples)
{
    SIZE_T largest = 0;
    for (const Sample &s : samples)
        largest = std::max(largest, s.peakWorkingSet);
    return largest;
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    const std::string bin = ProgramDirectory();
    const std::string client = "\"" + bin + "\\quick_client.exe\"";
    const char password[] = "Bench12345";
    SetEnvironmentVariableA("TESSEL_ADMIN_PASSWORD", password);

    // The same client command line both ways: the utility builds it, the launcher is handed it.
    const std::string utility = "\"" + bin + "\\TesselMySqlStop.exe\" " + client + " 3306";
    const std::string clientCommand = client + " --user=tesadm --password=" + password +
                                      " --port=3306 --socket=\"TesselMySql3306\" shutdown";
    const std::string launcher = "\"" + bin + "\\minimal_launcher.exe\" " + clientCommand;
    const std::string withWindow = "\"" + bin + "\\launcher_with_window.exe\" " + clientCommand;
    const std::string withCom = "\"" + bin + "\\launcher_with_com.exe\" " + clientCommand;

    const std::string baseline = argc > 2 ? "\"" + std::string(argv[2]) + "\" " + client + " 3306" : "";

    Run(utility);  // warm-up: the first start of each loads what later starts find cached
    Run(launcher);
    Run(withWindow);
    Run(withCom);
    if (!baseline.empty())
        Run(baseline);
    std::vector<Sample> utilitySamples, launcherSamples;
    std::vector<double> withWindowTimes, withComTimes, baselineTimes;
    for (int i = 0; i < rounds; ++i) {
        utilitySamples.push_back(Run(utility));
        launcherSamples.push_back(Run(launcher));
        withWindowTimes.push_back(Run(withWindow).milliseconds);
        withComTimes.push_back(Run(withCom).milliseconds);
        if (!baseline.empty())
            baselineTimes.push_back(Run(baseline).milliseconds);
    }
    std::vector<Sample> utilityMemory, launcherMemory;
    for (int i = 0; i < 5; ++i) {
        utilityMemory.push_back(Run(utility, true));
        launcherMemory.push_back(Run(launcher, true));
    }

    std::vector<double> utilityTimes, launcherTimes;
    for (const Sample &s : utilitySamples)
        utilityTimes.push_back(s.milliseconds);
    for (const Sample &s : launcherSamples)
        launcherTimes.push_back(s.milliseconds);
    const double utilityMedian = Median(utilityTimes);
    const double launcherMedian = Median(launcherTimes);

    std::printf("rounds: %d, each starting the quick client once\n", rounds);
    std::printf("median wall time: TesselMySqlStop %.1f ms, minimal launcher %.1f ms, ratio %.2f\n",
                utilityMedian, launcherMedian, utilityMedian / launcherMedian);
    std::printf("launcher with a STATIC window: %.1f ms, TesselMySqlStop against it: ratio %.2f\n",
                Median(withWindowTimes), utilityMedian / Median(withWindowTimes));
    std::printf("launcher with CoInitialize: %.1f ms, TesselMySqlStop against it: ratio %.2f\n",
                Median(withComTimes), utilityMedian / Median(withComTimes));
    if (!baseline.empty())
        std::printf("against the baseline %s: %.1f ms, ratio %.3f\n", argv[2], Median(baselineTimes),
                    utilityMedian / Median(baselineTimes));
    std::printf("peak working set: TesselMySqlStop %lu KiB, minimal launcher %lu KiB\n",
                static_cast<unsigned long>(Largest(utilityMemory) / 1024),
                static_cast<unsigned long>(Largest(launcherMemory) / 1024));
    return 0;
}
