// clock.h -- the benchmark programs' clock: milliseconds from the performance counter.
#pragma once
#include <windows.h>

// Milliseconds since an arbitrary start, with the counter's resolution.
static inline double NowMs(void)
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart * 1000.0 / (double)frequency.QuadPart;
}
