// phaselog_win.cpp -- the optional timing log of the full extraction's phases.
#include "payload/phaselog.h"

#include <windows.h>
#include <stdio.h>

static const char *const kPhaseNames[PHASE_COUNT] = {"prepare", "verify", "inflate", "write",    "files",
                                                      "place",   "create", "close",   "progress", "cleanup"};

static int g_on;
static int g_current;
static char g_path[260];
static LARGE_INTEGER g_frequency, g_start, g_since;
static long long g_ticks[PHASE_COUNT];
static unsigned g_entries[PHASE_COUNT];

void StartPhaseLog(int phase)
{
    // GetEnvironmentVariableA returns 0 when the variable is unset, and a size larger than the
    // buffer when the path does not fit, so both cases leave the log off.
    DWORD length = GetEnvironmentVariableA("UPDATER_PHASE_LOG", g_path, sizeof g_path);
    g_on = length > 0 && length < sizeof g_path;
    if (!g_on)
        return;
    for (int i = 0; i < PHASE_COUNT; i++)
        g_ticks[i] = 0, g_entries[i] = 0;
    QueryPerformanceFrequency(&g_frequency);
    QueryPerformanceCounter(&g_start);
    g_since = g_start;
    g_current = phase;
    g_entries[phase]++;
}

// Counts the time since the last switch in the current phase.
static void Charge(void)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Ticks are in counter units until FinishPhaseLog converts them.
    g_ticks[g_current] += now.QuadPart - g_since.QuadPart;
    g_since = now;
}

int SwitchPhase(int phase)
{
    if (!g_on)
        return PHASE_PREPARE;
    Charge();
    int previous = g_current;
    g_current = phase;
    // A switch to the phase already current still counts as a new entry.
    g_entries[phase]++;
    return previous;
}

void FinishPhaseLog(void)
{
    if (!g_on)
        return;
    Charge();
    g_on = 0;
    FILE *f = fopen(g_path, "w");
    if (!f)
        return;
    // Converts ticks to milliseconds: at a frequency of 10,000,000, 25,000 ticks give 2.500.
    double scale = 1000.0 / (double)g_frequency.QuadPart;
    for (int i = 0; i < PHASE_COUNT; i++)
        fprintf(f, "%s %.3f %u\n", kPhaseNames[i], (double)g_ticks[i] * scale, g_entries[i]);
    // g_since was just set by Charge, so the total runs from start to finish and equals the sum of
    // the phases.
    fprintf(f, "total %.3f 1\n", (double)(g_since.QuadPart - g_start.QuadPart) * scale);
    fclose(f);
}
