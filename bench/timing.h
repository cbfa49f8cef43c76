// The clock and the statistic that every benchmark program reports in.
#pragma once

#include <windows.h>

#include <algorithm>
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
