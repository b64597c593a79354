// runmode.cpp -- the run's mode, the answers that stand in for a person, and exit codes.
#include "base/runmode.h"

static int g_mode = RUN_INTERACTIVE;
static int g_noDesktop;

void SetRunMode(int mode, int noDesktop)
{
    g_mode = mode;
    g_noDesktop = noDesktop;
}

int GetRunMode(void) { return g_mode; }

int IsUnattended(void) { return g_mode != RUN_INTERACTIVE; }

int ShowsProgressWindow(void) { return g_mode != RUN_SILENT; }

int DefaultAnswer(int question)
{
    switch (question) {
    case QUESTION_CONFIRM_FOLDER:
    case QUESTION_GIVE_UP_ROOT:
    case QUESTION_RETRY_IN_USE:
    case QUESTION_STOP_UPDATE:  // asked unattended only when the user pressed Cancel
        return 1;
    case QUESTION_DESKTOP_SHORTCUT:
        return !g_noDesktop;
    case QUESTION_CHOOSE_BY_HAND:  // nobody is there to choose
    case QUESTION_RETRY_OPEN:      // a missing file does not come back by itself
    case QUESTION_OPEN_README:
    default:
        return 0;
    }
}

int CancelOutcome(int question)
{
    switch (question) {
    case QUESTION_RETRY_IN_USE:
        return OUTCOME_IN_USE;
    case QUESTION_GIVE_UP_ROOT:
        return OUTCOME_REFUSED;
    default:
        return OUTCOME_DAMAGED;
    }
}

int ExitCodeFor(int outcome, int interactiveCode) { return g_mode == RUN_INTERACTIVE ? interactiveCode : outcome; }
