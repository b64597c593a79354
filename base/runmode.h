// runmode.h -- how the run is attended: the answers that stand in for a person, and exit codes.
#pragma once

enum RunMode {
    RUN_INTERACTIVE = 0,  // a person answers every box and dialog
    RUN_SILENT,           // nothing shows at all
    RUN_PASSIVE,          // only the Progress window shows; nothing is asked
};

// The questions of a run. Boxes and dialogs name theirs, so that an unattended run takes its
// answer from DefaultAnswer, and a dialog shows the same answer preselected.
enum Question {
    QUESTION_CONFIRM_FOLDER,    // "[%s]をアップデートします"
    QUESTION_CHOOSE_BY_HAND,    // the folder was not found: choose it in SETUP?
    QUESTION_GIVE_UP_ROOT,      // a drive root was chosen: Retry gives the choice up
    QUESTION_RETRY_OPEN,        // a file of the Work folder cannot be opened
    QUESTION_RETRY_IN_USE,      // another program holds a file that the update replaces
    QUESTION_DESKTOP_SHORTCUT,  // MAKESHORTCUT's check box
    QUESTION_OPEN_README,       // the completion dialog's check box
    QUESTION_STOP_UPDATE,       // Cancel was pressed in the Progress window: undo and stop?
};

// How an unattended run ends: its exit code.
enum Outcome {
    OUTCOME_UPDATED = 0,
    OUTCOME_REFUSED = 1,       // not installed, version outside the window, key file, folder
    OUTCOME_DAMAGED = 2,       // damaged package, or files missing at start-up
    OUTCOME_IN_USE = 3,        // a file stayed in use; the update was undone
    OUTCOME_WRITE_FAILED = 4,  // a write failed; the update was undone
    OUTCOME_RUNNING = 5,       // another Updater of the same title runs
    OUTCOME_BAD_COMMAND_LINE = 6,
    OUTCOME_NO_LOG = 7,        // the log cannot be written
    OUTCOME_CANCELLED = 8,     // the user cancelled in the Progress window; the update was undone
    OUTCOME_ALREADY_UPDATED = 9,  // the installed version lies above the window
};

// Sets the mode and whether an unattended run leaves the desktop shortcut out. Called once,
// at start-up, before any box; the mode is RUN_INTERACTIVE until then.
void SetRunMode(int mode, int noDesktop);

int GetRunMode(void);

// True for RUN_SILENT and RUN_PASSIVE: no box or dialog is shown, answers are taken.
int IsUnattended(void);

// True unless the run is silent: the Progress window may show.
int ShowsProgressWindow(void);

// The answer a person would most likely give: non-zero for Yes, Retry, OK or a ticked box,
// 0 for No, Cancel or an empty box. Unattended runs take it; dialogs preselect it.
int DefaultAnswer(int question);

// The outcome that Cancel in the question's box ends the process with.
int CancelOutcome(int question);

// The exit code of a run ending with the outcome: the outcome itself in an unattended run,
// else interactiveCode (the program's own codes: 0, or -1 for a failure).
int ExitCodeFor(int outcome, int interactiveCode);

// How long an unattended run retries a file held by another program before it gives up.
enum { IN_USE_RETRY_MS = 60000, IN_USE_RETRY_INTERVAL_MS = 500 };

// Ends the process with ExitCodeFor(outcome, interactiveCode) after the log's last line. An
// unattended run first removes its Work folder: nothing of it stays behind on any end.
[[noreturn]] void EndRun(int outcome, int interactiveCode);
