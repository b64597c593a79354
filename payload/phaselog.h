// phaselog.h -- an optional timing log of the full extraction's phases, for the benchmark.
//
// Counts the GUI thread's time only (the file threads' work shows as its waits). Off unless
// the environment variable UPDATER_PHASE_LOG names a file when the extraction starts (the
// Updater reads no other variable). When on, every moment of the extraction is counted in
// exactly one phase, and the file gets one line "phase milliseconds entries" per phase and a
// "total" line when the extraction ends.
#pragma once

enum Phase {
    PHASE_PREPARE,   // opening the payload, recovering an interrupted run, starting the journal
    PHASE_VERIFY,    // checking the whole payload before the first write
    PHASE_INFLATE,   // reading and inflating the streams
    PHASE_WRITE,     // handing inflated blocks to the file threads, waiting while they catch up
    PHASE_FILES,     // per-file work not counted below: headers, names, paths
    PHASE_PLACE,     // the plan: the file threads' looks at the destinations, the journal flushed
    PHASE_CREATE,    // making the update's folders
    PHASE_CLOSE,     // waiting for the file threads to write and close the last files
    PHASE_PROGRESS,  // the Progress window: opening, messages, pumping, closing
    PHASE_CLEANUP,   // keeping the update: the journal marked (the copies go on a thread)
    PHASE_COUNT
};

// Starts the log in the given phase when the variable is set; otherwise the log stays off.
void StartPhaseLog(int phase);

// Makes phase the current one and returns the one before (PHASE_PREPARE when the log is off).
int SwitchPhase(int phase);

// Writes the log to its file and turns it off; nothing when it is off. A file that cannot be
// written is let go: the log is never a reason to fail.
void FinishPhaseLog(void);
