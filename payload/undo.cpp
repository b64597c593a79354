// undo.cpp -- undoing an update from its journal: each kind of line by its own rule, last to first.
#include "payload/undo.h"

#include <stdlib.h>
#include <string.h>

#include "base/path.h"
#include "payload/journal.h"
#include "payload/oldbytes.h"

// One character of a path as the file system compares names: ASCII letters and the full-width
// Latin letters of Shift-JIS (lead byte 0x82) without case, both slashes alike. Reads one or two
// bytes at p (*size set); the value to compare.
static unsigned FoldedChar(const char *p, size_t *size)
{
    unsigned char c = (unsigned char)p[0];
    if (IsPathLeadByte(c) && p[1]) {
        *size = 2;
        unsigned char t = (unsigned char)p[1];
        if (c == 0x82 && t >= 0x81 && t <= 0x9A)
            t = (unsigned char)(t - 0x21);  // full-width a-z as A-Z
        return (unsigned)c << 8 | t;
    }
    *size = 1;
    return c >= 'a' && c <= 'z' ? c - 32u : c == '/' ? '\\' : c;
}

// Whether path lies inside folder (equal to it only when mayBeFolder), the names compared as the
// file system does: every line of a journal names a path that the update composed from its
// Install folder, and one that does not (a damaged or planted journal) is never acted on.
static int IsInside(const char *folder, const char *path, int mayBeFolder)
{
    size_t length = 0, n = 0, m = 0;
    while (folder[n]) {
        size_t a, b;
        if (!path[length] || FoldedChar(folder + n, &a) != FoldedChar(path + length, &b))
            return 0;
        n += a;
        length += b;
    }
    if (path[length] == '\0')
        return mayBeFolder;
    if (FoldedChar(path + length, &m) != '\\' || path[length + 1] == '\0' || strchr(path + length, ':'))
        return 0;
    // No part that the system would read as "here" or "up" (any run of dots and blanks), no
    // empty part but after a last backslash. A backslash that is a trail byte only splits the
    // name further here.
    for (const char *part = path + length + 1;;) {
        size_t n = strcspn(part, "\\/");
        if (n == 0 && part[0] == '\0' && part > path + length + 1)
            return 1;  // a folder's path as its entry names it, with a backslash at the end
        if (n == 0 || strspn(part, ". ") >= n)
            return 0;
        if (part[n] == '\0')
            return 1;
        part += n + 1;
    }
}

// Returns 0, or -1 when the time cannot be kept (no memory, or a path that does not fit).
static int RememberFolderTime(FolderTimes *times, const char *path, const char *time)
{
    FolderTime t;
    if (CopyPath(t.path, sizeof t.path, path) != 0 || ParseJournalTime(time, &t.time) != 0)
        return -1;
    if (times->count == times->capacity) {
        int capacity = times->capacity ? times->capacity * 2 : 32;
        FolderTime *grown = (FolderTime *)realloc(times->list, capacity * sizeof *grown);
        if (!grown)
            return -1;
        times->list = grown;
        times->capacity = capacity;
    }
    times->list[times->count++] = t;
    return 0;
}

// The times in the list are in the order of the undo, the journal's last line first: walked
// from its end, a folder's first line in the journal (its time before the update) is the one put
// back.
static void PutBackTimes(UpdateTransaction *tx)
{
    FolderTimes *times = &tx->times;
    for (int i = times->count - 1; i >= 0; i--) {
        int done = 0;
        for (int j = times->count - 1; j > i && !done; j--)
            done = strcmp(times->list[j].path, times->list[i].path) == 0;
        if (!done)  // a folder that is gone was the update's
            tx->ops->setPathTime(tx->ops->context, times->list[i].path, times->list[i].time);
    }
}

unsigned FinishUndo(UpdateTransaction *tx, int clear)
{
    // Every time is back while the journal still holds them; ClearKeepFolder keeps the Install
    // folder's.
    PutBackTimes(tx);
    free(tx->times.list);
    memset(&tx->times, 0, sizeof tx->times);
    return clear ? ClearKeepFolder(tx) : 0;
}

// ---- one rule per kind of line ----------------------------------------------------------------

// The undo of one journal: its lines, and the paths at which the update found something of
// someone else's instead of making its new file.
struct UndoWalk {
    UpdateTransaction *tx;
    const JournalLine *lines;
    int count;
    int notMade;  // lines of that kind: none in all but failed runs
};

// Runs op until it is done, asking while a file is held. Returns TX_OK, TX_IN_USE or TX_FAILED.
static int WhileHeld(UpdateTransaction *tx, const char *path, int (*op)(const FileOps *, const char *, const char *),
                     const char *other)
{
    for (;;) {
        int result = op(tx->ops, path, other);
        if (result == FS_OK)
            return TX_OK;
        if (result != FS_IN_USE && result != FS_DENIED)
            return TX_FAILED;
        if (!tx->askInUse || !tx->askInUse(tx->askContext, path))
            return TX_IN_USE;
    }
}

static int DeleteIfThere(const FileOps *ops, const char *path, const char *)
{
    int result = ops->remove(ops->context, path);
    return result == FS_NOT_FOUND ? FS_OK : result;
}

static int PutBack(const FileOps *ops, const char *path, const char *kept)
{
    return ops->rename(ops->context, kept, path, 1);
}

// Whether a and b name the same path to the file system.
static int SamePath(const char *a, const char *b)
{
    for (size_t i = 0, j = 0;;) {
        size_t m, n;
        if (FoldedChar(a + i, &m) != FoldedChar(b + j, &n))
            return 0;
        if (!a[i])
            return 1;
        i += m;
        j += n;
    }
}

static int NotMadeAt(const UndoWalk *walk, const char *path)
{
    for (int i = 0; i < walk->count && walk->notMade; i++)
        if (walk->lines[i].step == JOURNAL_NOT_MADE && SamePath(walk->lines[i].path, path))
            return 1;
    return 0;
}

// A file the update made (or was about to make): deleted, unless what is there was found
// instead of it.
static int UndoNewFile(UndoWalk *walk, const JournalLine *line)
{
    UpdateTransaction *tx = walk->tx;
    if (!IsInside(tx->installFolder, line->path, 0) || IsInside(tx->keepFolder, line->path, 1) ||
        NotMadeAt(walk, line->path))
        return TX_OK;
    return WhileHeld(tx, line->path, DeleteIfThere, NULL);
}

// A file moved aside: brought back over what the update put there. Without a kept copy the file
// was never moved aside (or was brought back already): it is still the old one.
static int UndoReplaced(UndoWalk *walk, const JournalLine *line)
{
    UpdateTransaction *tx = walk->tx;
    FileInfo info;
    if (!IsInside(tx->keepFolder, line->kept, 0) || tx->ops->lookUp(tx->ops->context, line->kept, &info) == FS_NOT_FOUND)
        return TX_OK;
    // A copy that may not go back where the line says (a damaged journal): it stays, and so does
    // the journal, rather than the copy being lost with the keep folder.
    if (!IsInside(tx->installFolder, line->path, 0) || IsInside(tx->keepFolder, line->path, 1))
        return TX_FAILED;
    return WhileHeld(tx, line->path, PutBack, line->kept);
}

// A file overwritten in place: its old bytes, size, time and attributes put back from the
// backup file (only when the backup holds them whole: else the file was never overwritten). A
// B line's file moved aside after all comes back from its kept copy instead.
static int UndoOldBytes(UndoWalk *walk, const JournalLine *line)
{
    UpdateTransaction *tx = walk->tx;
    const char *backup, *kept;
    OldBytes old;
    FileInfo info;
    // The kept copy first, whatever the other fields say: it must not go with the keep folder.
    if (line->step == JOURNAL_BACKED && IsInside(tx->keepFolder, line->kept, 0) &&
        tx->ops->lookUp(tx->ops->context, line->kept, &info) == FS_OK)
        return UndoReplaced(walk, line);
    if (ParseOldBytesLine(line, &backup, &kept, &old) != 0 || !IsInside(tx->keepFolder, backup, 0))
        return TX_OK;
    // Bytes that may not go back where the line says (a damaged journal): they stay, and so does
    // the journal, rather than being lost with the keep folder.
    if (!IsInside(tx->installFolder, line->path, 0) || IsInside(tx->keepFolder, line->path, 1))
        return TX_FAILED;
    return PutOldBytesBack(tx->ops, line->path, backup, &old, tx->askInUse, tx->askContext);
}

// A folder the update made: removed when empty (files of the user's stay).
static int UndoFolder(UndoWalk *walk, const JournalLine *line)
{
    UpdateTransaction *tx = walk->tx;
    char folder[260];
    if (IsInside(tx->installFolder, line->path, 0) && !IsInside(tx->keepFolder, line->path, 1) &&
        CopyPath(folder, sizeof folder, line->path) == 0)
        tx->ops->removeFolder(tx->ops->context, StripTrailingBackslash(folder));  // earlier versions wrote one
    return TX_OK;
}

// A folder's time: put back at the very end (a time that cannot be kept is no reason to stop).
static int UndoFolderTime(UndoWalk *walk, const JournalLine *line)
{
    if (IsInside(walk->tx->installFolder, line->path, 1))
        RememberFolderTime(&walk->tx->times, line->path, line->kept);
    return TX_OK;
}

// How each kind of line is undone; a kind without a rule needs nothing (X is read by UndoNewFile).
static const struct {
    char step;
    int isStep;  // the line announces a step of its own (taken or not): undone only when taken
    int (*undo)(UndoWalk *walk, const JournalLine *line);
} kRules[] = {
    {JOURNAL_TEMPORARY, 1, UndoNewFile}, {JOURNAL_NEW, 1, UndoNewFile},
    {JOURNAL_REPLACED, 1, UndoReplaced}, {JOURNAL_FOLDER, 1, UndoFolder},
    {JOURNAL_FOLDER_TIME, 0, UndoFolderTime}, {JOURNAL_OLD_BYTES, 1, UndoOldBytes},
    {JOURNAL_BACKED, 1, UndoOldBytes},
};

// ---- the whole journal ----------------------------------------------------------------------------

struct LineList {
    JournalLine *lines;
    int count, capacity, lost;
};

static void CollectLine(void *context, const JournalLine *line)
{
    LineList *list = (LineList *)context;
    if (list->count == list->capacity) {
        int capacity = list->capacity ? list->capacity * 2 : 64;
        JournalLine *grown = (JournalLine *)realloc(list->lines, capacity * sizeof *grown);
        if (!grown) {
            list->lost++;
            return;
        }
        list->lines = grown;
        list->capacity = capacity;
    }
    list->lines[list->count++] = *line;
}

// Reads the whole journal into *text (malloc'd, *size bytes). Returns FS_OK or why not.
static int ReadJournal(const UpdateTransaction *tx, char **text, size_t *size)
{
    const FileOps *ops = tx->ops;
    FileInfo info;
    int found = ops->lookUp(ops->context, tx->journalPath, &info);
    if (found != FS_OK)
        return found;
    FsFile *file;
    int opened = ops->open(ops->context, tx->journalPath, FS_READ, FS_OPEN_EXISTING,
                           FS_SHARE_READ | FS_SHARE_WRITE, &file);
    if (opened != FS_OK)
        return opened;
    *text = info.size < 0x7FFFFFFF ? (char *)malloc((size_t)info.size + 1) : NULL;
    size_t got = 0;
    int result = *text ? ops->read(ops->context, file, 0, *text, (size_t)info.size, &got) : FS_FAILED;
    ops->close(ops->context, file);
    if (result == FS_OK && got != info.size)
        result = FS_FAILED;
    *size = got;
    if (result != FS_OK) {
        free(*text);
        *text = NULL;
    }
    return result;
}

int UndoJournal(UpdateTransaction *tx, const unsigned char *taken)
{
    char *text = NULL;
    size_t size = 0;
    int read = ReadJournal(tx, &text, &size);
    if (read == FS_NOT_FOUND)
        return TX_OK;
    if (read != FS_OK)
        return TX_FAILED;
    LineList list = {NULL, 0, 0, 0};
    ParseJournal(text, size, CollectLine, &list);
    int result = list.lost ? TX_FAILED : TX_OK;
    UndoWalk walk = {tx, list.lines, list.count, 0};
    int kept = 0;
    for (int i = 0; i < list.count; i++) {
        kept |= list.lines[i].step == JOURNAL_KEPT;
        walk.notMade += list.lines[i].step == JOURNAL_NOT_MADE;
    }
    for (int i = list.count - 1; i >= 0 && !kept && result != TX_IN_USE; i--) {
        const JournalLine *line = &list.lines[i];
        for (const auto &rule : kRules) {
            if (rule.step != line->step)
                continue;
            if (rule.isStep && taken && ((unsigned)i >= tx->lineCount || !taken[i]))
                break;  // this run never took it: what is there now is not the update's
            int undone = rule.undo(&walk, line);
            if (undone != TX_OK)
                result = undone;
            break;
        }
    }
    free(list.lines);
    free(text);
    return result;
}
