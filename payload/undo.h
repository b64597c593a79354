// undo.h -- reading a journal back and undoing its steps, kind by kind.
#pragma once
#include "payload/transaction.h"

// Reads the journal at tx->journalPath and, unless it marks the update kept, undoes its steps
// from the last to the first; the folder times go to tx->times for FinishUndo. With
// taken (one byte per line, tx->lineCount of them: this run's own journal) only the steps marked
// taken are undone; without (a journal left by an earlier run) every step counts as possibly
// taken. A file held by another program is put to tx->askInUse. Returns TX_OK when every step
// was undone or none needs to be (no journal at all included), TX_IN_USE when the user did not
// wait for a held file, TX_FAILED when a step could not be undone or the journal not read.
int UndoJournal(UpdateTransaction *tx, const unsigned char *taken);

// Puts the folder times read by UndoJournal back (for a folder with several lines, the first
// line's: the time before the update) and forgets them; then, when clear is set, deletes what is
// left in the keep folder (ClearKeepFolder). Returns ClearKeepFolder's result, or 0 without clear.
unsigned FinishUndo(UpdateTransaction *tx, int clear);
