// transaction.cpp -- the keep folder, the journal's writing and the plan's lines, keeping an update.
#include "payload/transaction.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/path.h"
#include "payload/journal.h"
#include "payload/oldbytes.h"
#include "payload/undo.h"

static const char kKeepFolder[] = "~update-backup";
static const char kJournalName[] = "journal.log";

void InitUpdateTransaction(UpdateTransaction *tx, const FileOps *ops, InUseAsker asker, void *askContext)
{
    memset((void *)tx, 0, sizeof *tx);
    InitKeeper(&tx->keeper);
    tx->ops = ops;
    tx->askInUse = asker;
    tx->askContext = askContext;
    tx->keepLimit = KEEP_IN_BACKUP_LIMIT;
    tx->keepAfter = KEEP_IN_BACKUP_AFTER;
}

static void CloseJournal(UpdateTransaction *tx)
{
    if (tx->journal)
        tx->ops->close(tx->ops->context, tx->journal);
    tx->journal = NULL;
}

// ---- folders made by this update ------------------------------------------------------------------

static void ForgetPaths(PathList *m)
{
    for (int i = 0; i < m->count; i++)
        free(m->paths[i]);
    free(m->paths);
    memset(m, 0, sizeof *m);
}

// Without memory the folder is simply not remembered: its files are then looked for as usual.
static void RememberPath(PathList *m, const char *path)
{
    if (m->count == m->capacity) {
        int capacity = m->capacity ? m->capacity * 2 : 32;
        char **grown = (char **)realloc(m->paths, capacity * sizeof *grown);
        if (!grown)
            return;
        m->paths = grown;
        m->capacity = capacity;
    }
    size_t length = strlen(path) + 1;
    char *copy = (char *)malloc(length);
    if (copy)
        m->paths[m->count++] = StripTrailingBackslash((char *)memcpy(copy, path, length));  // entries end with one
}

static int IsMadeFolder(PathList *m, const char *folder, size_t length)
{
    for (int n = 0; n < m->count; n++) {
        int i = (m->last + n) % m->count;
        if (strncmp(m->paths[i], folder, length) == 0 && m->paths[i][length] == '\0') {
            m->last = i;
            return 1;
        }
    }
    return 0;
}

int NeedsLook(const UpdateTransaction *tx, const char *path)
{
    const char *slash = FindLastChar(path, '\\');
    return !(slash && IsMadeFolder((PathList *)&tx->made, path, (size_t)(slash - path)));
}

void FreeUpdateTransaction(UpdateTransaction *tx)
{
    CloseJournal(tx);
    CloseKeptFiles(&tx->keeper, tx->ops);
    FreeKeeper(&tx->keeper);
    ForgetPaths(&tx->made);
    free(tx->taken);
    tx->taken = NULL;
    tx->takenCapacity = 0;
    free(tx->times.list);
    memset(&tx->times, 0, sizeof tx->times);
}

// ---- the journal ----------------------------------------------------------------------------------

static int WritePending(UpdateTransaction *tx)
{
    int ok = tx->lineLength == 0 ||
             (tx->journal && tx->ops->write(tx->ops->context, tx->journal, tx->journalSize, tx->lines,
                                            tx->lineLength) == FS_OK);
    if (ok)
        tx->journalSize += tx->lineLength;
    tx->lineLength = 0;
    return ok ? TX_OK : TX_FAILED;
}

int WriteJournalStep(UpdateTransaction *tx, char step, const char *const *fields, int count, unsigned *line)
{
    char text[800];
    int length = FormatJournalFields(text, sizeof text, step, fields, count);
    if (length < 0 || !tx->journal)
        return TX_FAILED;
    if (tx->lineCount == tx->takenCapacity) {
        unsigned capacity = tx->takenCapacity ? tx->takenCapacity * 2 : 1024;
        unsigned char *grown = (unsigned char *)realloc(tx->taken, capacity);
        if (!grown)
            return TX_FAILED;
        memset(grown + tx->takenCapacity, 0, capacity - tx->takenCapacity);
        tx->taken = grown;
        tx->takenCapacity = capacity;
    }
    if (tx->lineLength + (size_t)length > sizeof tx->lines && WritePending(tx) != TX_OK)
        return TX_FAILED;
    memcpy(tx->lines + tx->lineLength, text, (size_t)length);
    tx->lineLength += (size_t)length;
    if (line)
        *line = tx->lineCount;
    tx->lineCount++;
    return TX_OK;
}

// A line of one or two fields (second null for one).
static int WriteStep(UpdateTransaction *tx, char step, const char *path, const char *second, unsigned *line)
{
    const char *fields[2] = {path, second};
    return WriteJournalStep(tx, step, fields, second ? 2 : 1, line);
}

void MarkStepTaken(UpdateTransaction *tx, unsigned line)
{
    if (line < tx->lineCount)
        tx->taken[line] = 1;
}

static int WriteFolderTime(UpdateTransaction *tx, const char *folder, uint64_t time)
{
    char text[17];
    FormatJournalTime(text, time);
    CopyPath(tx->lastTimedFolder, sizeof tx->lastTimedFolder, folder);
    return WriteStep(tx, JOURNAL_FOLDER_TIME, folder, text, NULL);
}

// Notes the last-write time of the folder holding path (a file, or a folder ending in a
// backslash or not) before the update changes it; folders the update makes need none.
static int NoteFolderTime(UpdateTransaction *tx, const char *path)
{
    char folder[260];
    if (CopyPath(folder, sizeof folder, path) != 0)
        return TX_FAILED;
    StripTrailingBackslash(folder);
    char *slash = (char *)FindLastChar(folder, '\\');
    if (!slash)
        return TX_OK;
    *slash = '\0';
    if (strcmp(folder, tx->lastTimedFolder) == 0 || IsMadeFolder(&tx->made, folder, strlen(folder)))
        return TX_OK;
    FileInfo info;
    if (tx->ops->lookUp(tx->ops->context, folder, &info) != FS_OK)
        return TX_OK;  // not there: nothing to put back
    return WriteFolderTime(tx, folder, info.time);
}

// ---- the keep folder ------------------------------------------------------------------------------

static int ComposePaths(UpdateTransaction *tx, const char *installFolder)
{
    return CopyPath(tx->installFolder, sizeof tx->installFolder, installFolder) == 0 &&
                   CopyPath(tx->keepFolder, sizeof tx->keepFolder, installFolder) == 0 &&
                   AppendBackslashBounded(tx->keepFolder, sizeof tx->keepFolder) == 0 &&
                   AppendPath(tx->keepFolder, sizeof tx->keepFolder, kKeepFolder) == 0 &&
                   snprintf(tx->journalPath, sizeof tx->journalPath, "%s\\%s", tx->keepFolder, kJournalName) <
                       (int)sizeof tx->journalPath
               ? 0
               : -1;
}

struct KeptFiles {
    const UpdateTransaction *tx;
    const char *folder;
    int left;  // kept copies that could not be deleted
};

static int DeleteKeptFile(void *context, const char *name, unsigned attributes)
{
    KeptFiles *k = (KeptFiles *)context;
    const FileOps *ops = k->tx->ops;
    size_t length = strlen(name);
    char path[260];
    if ((attributes & FS_ATTR_FOLDER) || length < 4 || strcmp(name + length - 4, ".old") != 0 ||
        snprintf(path, sizeof path, "%s\\%s", k->folder, name) >= (int)sizeof path)
        return 0;
    if (ops->remove(ops->context, path) != FS_OK) {
        ops->removeAtRestart(ops->context, path);  // a moved-aside program still running
        k->left++;
    }
    return 0;
}

// Deletes the kept files in one folder. Returns the number left.
static int DeleteKeptFiles(const UpdateTransaction *tx, const char *folder)
{
    KeptFiles k = {tx, folder, 0};
    tx->ops->list(tx->ops->context, folder, DeleteKeptFile, &k);
    return k.left;
}

struct KeptFolders {
    const UpdateTransaction *tx;
    const char *keepFolder;
    int left;
    unsigned nextFree;
};

static int ClearKeptFolder(void *context, const char *name, unsigned attributes)
{
    KeptFolders *k = (KeptFolders *)context;
    char folder[260];
    if (!(attributes & FS_ATTR_FOLDER) || name[0] == '.' ||
        snprintf(folder, sizeof folder, "%s\\%s", k->keepFolder, name) >= (int)sizeof folder)
        return 0;
    k->left += DeleteKeptFiles(k->tx, folder);
    unsigned number = (unsigned)strtoul(name, NULL, 10);
    if (k->tx->ops->removeFolder(k->tx->ops->context, folder) != FS_OK && number >= k->nextFree)
        k->nextFree = number + 1;
    return 0;
}

unsigned ClearKeepFolder(const UpdateTransaction *tx)
{
    const FileOps *ops = tx->ops;
    // Kept files in numbered subfolders, or directly inside from an older version.
    KeptFolders k = {tx, tx->keepFolder, DeleteKeptFiles(tx, tx->keepFolder), 0};
    ops->list(ops->context, tx->keepFolder, ClearKeptFolder, &k);
    // The journal last: until the copies are gone, the next run must find what to finish.
    if (k.left == 0)
        ops->remove(ops->context, tx->journalPath);
    // Removing the keep folder changes the Install folder's time, which the folder had before.
    FileInfo install;
    int timed = ops->lookUp(ops->context, tx->installFolder, &install) == FS_OK;
    if (ops->removeFolder(ops->context, tx->keepFolder) == FS_OK && timed)
        ops->setPathTime(ops->context, tx->installFolder, install.time);
    return k.nextFree;
}

// ---- the transaction --------------------------------------------------------------------------

int BeginUpdateTransaction(UpdateTransaction *tx, const char *installFolder)
{
    const FileOps *ops = tx->ops;
    CloseJournal(tx);
    CloseKeptFiles(&tx->keeper, ops);
    FreeKeeper(&tx->keeper);
    ForgetPaths(&tx->made);
    tx->smallReplaced = 0;
    tx->keptCount = tx->bucketsMade = 0;
    tx->lineLength = 0;
    tx->lineCount = 0;
    tx->journalSize = 0;
    tx->lastTimedFolder[0] = '\0';
    if (ComposePaths(tx, installFolder) != 0)
        return TX_FAILED;
    // What an interrupted run left comes back first (a complete one only loses its kept
    // copies); a journal that cannot be undone whole stays for the next run rather than being
    // lost.
    int undone = UndoJournal(tx, NULL);
    if (undone != TX_OK) {
        FinishUndo(tx, 0);
        return undone;
    }
    tx->bucketBase = FinishUndo(tx, 1);
    // The Install folder's time before the keep folder is made in it.
    FileInfo info;
    int timed = ops->lookUp(ops->context, tx->installFolder, &info) == FS_OK;
    ops->makeFolder(ops->context, tx->keepFolder);
    ops->setAttributes(ops->context, tx->keepFolder, FS_ATTR_HIDDEN);
    if (ops->open(ops->context, tx->journalPath, FS_WRITE, FS_CREATE_ALWAYS, FS_SHARE_READ, &tx->journal) !=
        FS_OK) {
        tx->journal = NULL;
        ops->removeFolder(ops->context, tx->keepFolder);
        return TX_FAILED;
    }
    return timed ? WriteFolderTime(tx, tx->installFolder, info.time) : TX_OK;
}

int PlanFolder(UpdateTransaction *tx, const char *path, int *make, unsigned *line)
{
    FileInfo info;
    *make = tx->ops->lookUp(tx->ops->context, path, &info) == FS_NOT_FOUND;
    if (!*make)
        return TX_OK;
    if (NoteFolderTime(tx, path) != TX_OK || WriteStep(tx, JOURNAL_FOLDER, path, NULL, line) != TX_OK)
        return TX_FAILED;
    RememberPath(&tx->made, path);
    return TX_OK;
}

int PlanNewFile(UpdateTransaction *tx, const char *path, unsigned *line)
{
    return NoteFolderTime(tx, path) == TX_OK ? WriteStep(tx, JOURNAL_NEW, path, NULL, line) : TX_FAILED;
}

int KeptCopyPath(const UpdateTransaction *tx, unsigned number, char *kept, size_t size)
{
    unsigned bucket = tx->bucketBase + (number - 1) / KEPT_PER_FOLDER;
    int length = snprintf(kept, size, "%s\\%u\\%u.old", tx->keepFolder, bucket, number);
    return length < 0 || (size_t)length >= size ? TX_FAILED : TX_OK;
}

int PlanReplacedFile(UpdateTransaction *tx, const char *path, unsigned *number, unsigned *line)
{
    char kept[260];
    *number = tx->keptCount + 1;
    if (KeptCopyPath(tx, *number, kept, sizeof kept) != TX_OK || NoteFolderTime(tx, path) != TX_OK ||
        WriteStep(tx, JOURNAL_REPLACED, path, kept, line) != TX_OK)
        return TX_FAILED;
    tx->keptCount++;
    return TX_OK;
}

int BackedCopyPath(const UpdateTransaction *tx, unsigned line, char *kept, size_t size)
{
    int length = snprintf(kept, size, "%s\\%u\\b%u.old", tx->keepFolder, tx->bucketBase, line);
    return length < 0 || (size_t)length >= size ? TX_FAILED : TX_OK;
}

int PlanBackedFile(UpdateTransaction *tx, const char *path, const FileInfo *found, unsigned *line, int *index)
{
    // Its folder's time too: the file may be moved aside after all.
    if (NoteFolderTime(tx, path) != TX_OK)
        return TX_FAILED;
    char kept[260], backup[260], offset[17], size[17], time[17], attributes[9];
    uint64_t at = 0;
    *index = tx->keeper.count;
    if (BackedCopyPath(tx, tx->lineCount, kept, sizeof kept) != TX_OK ||
        BackupFilePath(tx, backup, sizeof backup) != TX_OK ||
        PlanKeptFile(&tx->keeper, tx->ops, backup, path, found->size, tx->lineCount, &at) != FS_OK)
        return TX_FAILED;
    FormatJournalHex(offset, at, 16);
    FormatJournalHex(size, found->size, 16);
    FormatJournalHex(time, found->time, 16);
    FormatJournalHex(attributes, found->attributes & (FS_ATTR_READONLY | FS_ATTR_HIDDEN), 8);
    const char *fields[7] = {path, kept, backup, offset, size, time, attributes};
    return WriteJournalStep(tx, JOURNAL_BACKED, fields, 7, line);
}

int FlushJournal(UpdateTransaction *tx)
{
    const FileOps *ops = tx->ops;
    if (WritePending(tx) != TX_OK || ops->flush(ops->context, tx->journal) != FS_OK)
        return TX_FAILED;
    // The subfolders are part of the keep folder: removed with it, never journaled.
    for (; tx->bucketsMade * KEPT_PER_FOLDER < tx->keptCount; tx->bucketsMade++) {
        char folder[260];
        if (snprintf(folder, sizeof folder, "%s\\%u", tx->keepFolder, tx->bucketBase + tx->bucketsMade) >=
            (int)sizeof folder)
            return TX_FAILED;
        ops->makeFolder(ops->context, folder);
    }
    return TX_OK;
}

int RollbackUpdateTransaction(UpdateTransaction *tx)
{
    // Lines not yet written name steps not yet taken, but the folder times are wanted.
    if (tx->journal)
        WritePending(tx);
    CloseJournal(tx);
    CloseKeptFiles(&tx->keeper, tx->ops);  // ours, shared with no one: the undo must open them
    ForgetPaths(&tx->made);
    int undone = UndoJournal(tx, tx->taken);
    FinishUndo(tx, undone == TX_OK);
    return undone;
}

int NoteNotMade(UpdateTransaction *tx, const char *path)
{
    if (WriteStep(tx, JOURNAL_NOT_MADE, path, NULL, NULL) != TX_OK || WritePending(tx) != TX_OK ||
        tx->ops->flush(tx->ops->context, tx->journal) != FS_OK)
        return TX_FAILED;
    return TX_OK;
}

void MarkUpdateKept(UpdateTransaction *tx)
{
    // The new files' bytes reach the disk before the mark that keeps them: else a power cut
    // could leave neither version. Where the system offers no such flush, its own write-back
    // is all there is.
    tx->ops->flushAll(tx->ops->context, tx->installFolder);
    // Once marked, no run undoes the update; without the mark the journal must go first.
    int marked = WriteStep(tx, JOURNAL_KEPT, tx->installFolder, NULL, NULL) == TX_OK && FlushJournal(tx) == TX_OK;
    CloseJournal(tx);
    CloseKeptFiles(&tx->keeper, tx->ops);
    ForgetPaths(&tx->made);
    if (!marked)
        tx->ops->remove(tx->ops->context, tx->journalPath);
}
