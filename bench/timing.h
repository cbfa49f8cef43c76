// The clock, the statistic and the platform line that every benchmark
// program reports with.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

// Seconds on the performance counter, from an arbitrary start.
inline double Now()
{
    static LARGE_INTEGER frequency = {};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The median, or 0 of no values: a run that measured nothing shows as such.
inline double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    return values[middle];
}

// Where the figures were measured: the Wine or Windows version and the
// number of CPUs.
inline std::string Platform()
{
    typedef const char*(__cdecl * WineVersion)();
    auto wineVersion = reinterpret_cast<WineVersion>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")));
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::string cpus = ", " + std::to_string(system.dwNumberOfProcessors) + " CPUs";
    if (wineVersion != nullptr) return std::string("Wine ") + wineVersion() + cpus;
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&version);
#pragma GCC diagnostic pop
    return "Windows " + std::to_string(version.dwMajorVersion) + "." +
           std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber) +
           cpus;
}
