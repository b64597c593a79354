// host_posix.cpp -- the packer's system layer on Linux: stdio, dirent, iconv, posix_spawn.
#include "tools/pack/host.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// Passed to posix_spawnp, so the child gets this process's whole environment.
extern char **environ;

// 100-ns intervals between 1601-01-01 and 1970-01-01.
static const uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// On Linux the arguments are taken byte for byte as given, with no check that they are UTF-8, and
// the terminal is left as it is.
std::vector<std::string> HostArguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

// strerror reads errno when called, so this must come before any other call that may change errno.
std::string HostError(void)
{
    return strerror(errno);
}

FILE *OpenHostFile(const std::string &path, const char *mode)
{
    return fopen(path.c_str(), mode);
}

// fseeko takes an off_t rather than fseek's long; any failure becomes -1 and errno keeps the cause
// for HostError.
int SeekHostFile(FILE *f, uint64_t offset)
{
    return fseeko(f, (off_t)offset, SEEK_SET) == 0 ? 0 : -1;
}

// stat has already followed any link, so link is cleared here and callers that care set it from
// lstat. The time is FILETIME units from 1601: tv_sec 1 and tv_nsec 500 give 116444736000000000 +
// 10000000 + 5 = 116444736010000005.
static void FillEntry(const struct stat &st, HostEntry *entry)
{
    entry->folder = S_ISDIR(st.st_mode);
    entry->regular = S_ISREG(st.st_mode);
    entry->link = false;
    entry->kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                  : S_ISSOCK(st.st_mode) ? "a socket"
                  : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                : "";
    entry->size = entry->regular ? (uint64_t)st.st_size : 0;
    entry->time = kUnixEpochAsFileTime + (uint64_t)st.st_mtim.tv_sec * 10000000ull +
                  (uint64_t)st.st_mtim.tv_nsec / 100;
}

// stat follows links, so a link to a folder reports as a folder, while a dangling link fails with
// -1 and errno set.
int StatHostPath(const std::string &path, HostEntry *entry)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    entry->name.clear();
    FillEntry(st, entry);
    return 0;
}

// Each name is examined through path + "/" + name. A name that stat cannot examine is still
// listed, with its error text set.
int ListHostFolder(const std::string &path, std::vector<HostEntry> *entries, std::string *error)
{
    entries->clear();
    DIR *d = opendir(path.c_str());
    if (!d) {
        *error = "cannot read the folder " + path + ": " + HostError();
        return -1;
    }
    // A null from readdir ends the loop, at the end of the folder as on a read error.
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        struct stat st;
        HostEntry entry;
        entry.name = e->d_name;
        std::string full = path + "/" + e->d_name;
        if (stat(full.c_str(), &st) == 0) {
            FillEntry(st, &entry);
        } else {
            // Neither folder nor file, so callers skip it by its error; kind keeps its empty
            // default.
            entry.folder = entry.regular = false;
            entry.size = entry.time = 0;
            entry.error = HostError();
        }
        // lstat runs separately because the stat above followed the link; a dangling link thus
        // shows link set together with error.
        entry.link = IsHostLink(full) != 0;
        entries->push_back(entry);
    }
    closedir(d);
    return 0;
}

// lstat does not follow, so a dangling link still counts; a missing path gives 0.
int IsHostLink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Device and inode together identify a file; stat follows links, so a link and its target compare
// equal. Either path missing gives 0.
int IsSameHostFile(const std::string &a, const std::string &b)
{
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Only the parent and the folder are resolved, so the last name need not exist and is not followed
// if it is a link. Both sides end in a slash, so "/a/bc" is not inside "/a/b", while path "/a/b"
// with folder "/a/b" gives "/a/b/" on both sides and counts as inside.
int IsInsideHostFolder(const std::string &path, const std::string &folder)
{
    size_t slash = path.find_last_of('/');
    // Without a slash the parent is "."; a leading-only slash as in "/x" gives parent "/" and name
    // "x".
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolvedParent[PATH_MAX], resolvedFolder[PATH_MAX];
    if (!realpath(parent.c_str(), resolvedParent) || !realpath(folder.c_str(), resolvedFolder))
        return 0;
    std::string full = std::string(resolvedParent) + "/" + name + "/";
    std::string inside = std::string(resolvedFolder) + "/";
    // A folder that resolves to "/" would give "//"; one slash makes every absolute path match.
    if (inside == "//")
        inside = "/";
    return full.compare(0, inside.size(), inside) == 0;
}

// The mode is reduced by the umask. When mkdir fails with EEXIST, 0 comes back only if the
// existing name is a folder; a plain file of that name gives -1.
int MakeHostFolder(const std::string &path)
{
    if (mkdir(path.c_str(), 0777) == 0)
        return 0;
    struct stat st;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

// rename replaces the target in one step but fails across file systems.
int ReplaceHostFile(const std::string &from, const std::string &to)
{
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int RemoveHostFile(const std::string &path)
{
    return unlink(path.c_str()) == 0 ? 0 : -1;
}

// UTIME_OMIT leaves the access time as it is; times before 1970 are set to the epoch. Example:
// 116444736015000000 leaves 15000000, so 1 s and 5000000 * 100 = 500000000 ns.
int SetHostFileTime(const std::string &path, uint64_t time)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    if (time < kUnixEpochAsFileTime) {
        times[1].tv_sec = 0;
        times[1].tv_nsec = 0;
    } else {
        uint64_t since = time - kUnixEpochAsFileTime;
        times[1].tv_sec = (time_t)(since / 10000000ull);
        times[1].tv_nsec = (long)(since % 10000000ull) * 100;
    }
    // Flags 0 follows a link and sets the target's time.
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : -1;
}

int IsHostTerminal(FILE *stream)
{
    return isatty(fileno(stream));
}

// The affinity mask comes first, since the process may be confined to fewer processors than the
// machine has; hardware_concurrency may return 0, hence the floor of 1.
unsigned HostProcessorCount(void)
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return (unsigned)CPU_COUNT(&set);
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

unsigned HostProcessId(void)
{
    return (unsigned)getpid();
}

// The files that an interruption removes, and the child it ends first. Written only by the
// main thread, read by the signal handler.
static const int kInterruptPaths = 4;
// Fixed arrays rather than std::string, so the handler reads them without allocating.
static char gInterruptPath[kInterruptPaths][PATH_MAX];
// A slot counts only while its flag is set; RemoveOnInterrupt sets it after copying the path.
static volatile sig_atomic_t gInterruptUsed[kInterruptPaths];
// The running child's id, 0 when there is none.
static volatile pid_t gChild;

// The whole mask is blocked while the handler runs, so the re-raised signal stays pending until it
// returns and then ends the process with the default action, giving the exit status of that
// signal.
static void OnInterrupt(int signal)
{
    pid_t child = gChild;
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, NULL, 0);
    }
    for (int i = 0; i < kInterruptPaths; i++)
        if (gInterruptUsed[i])
            unlink(gInterruptPath[i]);
    // End with the signal, as if there were no handler.
    struct sigaction plain;
    memset(&plain, 0, sizeof plain);
    plain.sa_handler = SIG_DFL;
    sigaction(signal, &plain, NULL);
    raise(signal);
}

// Installed once for SIGINT, SIGTERM and SIGHUP; the full mask keeps one interruption from
// entering the handler during another.
static void CatchInterrupts(void)
{
    static bool caught;
    if (caught)
        return;
    caught = true;
    struct sigaction on;
    memset(&on, 0, sizeof on);
    on.sa_handler = OnInterrupt;
    sigfillset(&on.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &on, NULL);
}

// Takes the first free slot whose buffer holds the path and its terminator; with all four slots
// taken, or a path of PATH_MAX bytes or more, the path is not registered and nothing says so.
void RemoveOnInterrupt(const std::string &path)
{
    CatchInterrupts();
    for (int i = 0; i < kInterruptPaths; i++)
        if (!gInterruptUsed[i] && path.size() < sizeof gInterruptPath[i]) {
            memcpy(gInterruptPath[i], path.c_str(), path.size() + 1);
            gInterruptUsed[i] = 1;
            return;
        }
}

// Clears every slot holding an equal path, so a path registered twice goes entirely.
void ForgetOnInterrupt(const std::string &path)
{
    for (int i = 0; i < kInterruptPaths; i++)
        if (gInterruptUsed[i] && path == gInterruptPath[i])
            gInterruptUsed[i] = 0;
}

// TMPDIR when set and not empty, else /tmp: name "build" with id 4321 gives "/tmp/build-4321.log".
std::string HostTempLogPath(const char *name)
{
    const char *dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "-" + std::to_string(getpid()) + ".log";
}

// The argument pointers borrow argv's strings for the spawn call. The log is created with mode
// 0600 and O_CLOEXEC, so only the copies duplicated onto 1 and 2 reach the child.
int RunHostProgram(const std::vector<std::string> &argv, const std::string &log, std::string *error)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(NULL);
    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFd < 0) {
        *error = "cannot write " + log + ": " + HostError();
        return -1;
    }
    CatchInterrupts();
    // Signals wait until the child's id is known to the handler; the child starts with our own
    // mask, in a session of its own: no terminal to ask for a password on.
    sigset_t all, before;
    sigfillset(&all);
    // With every signal blocked, the handler cannot run between the child starting and gChild
    // being set, and so cannot miss the child.
    pthread_sigmask(SIG_BLOCK, &all, &before);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // SETSID puts the child in a new session without a controlling terminal; SETSIGMASK gives it
    // the mask from before the call rather than the all-blocked one.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setsigmask(&attributes, &before);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, logFd, 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    pid_t pid;
    // posix_spawnp searches PATH for args[0] and returns an error number instead of setting errno,
    // hence strerror(r) below.
    int r = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    if (r == 0)
        gChild = pid;
    // Restoring the mask lets a pending signal run its handler now, and it finds gChild set.
    pthread_sigmask(SIG_SETMASK, &before, NULL);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(logFd);
    if (r != 0) {
        *error = "cannot start " + argv[0] + ": " + strerror(r);
        return -1;
    }
    int status;
    // EINTR only restarts the wait.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            gChild = 0;
            *error = "cannot wait for " + argv[0] + ": " + HostError();
            return -1;
        }
    }
    gChild = 0;
    // A child killed by a signal gives 128 plus its number: SIGKILL, 9, gives 137.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    *error = argv[0] + " was ended by a signal";
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The output gets 4 bytes per input byte plus 4: "abc" gives 16. Input that is invalid or has no
// form in the target fails iconv, and leftover input counts as failure too.
static int Convert(const char *to, const char *from, const std::string &in, std::string *out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return -1;
    std::vector<char> buffer(in.size() * 4 + 4);
    char *src = const_cast<char *>(in.data()), *dst = buffer.data();
    size_t srcLeft = in.size(), dstLeft = buffer.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // The call with null input writes any closing shift sequence into the output.
    if (r != (size_t)-1)
        r = iconv(cd, NULL, NULL, &dst, &dstLeft);
    iconv_close(cd);
    if (r == (size_t)-1 || srcLeft != 0)
        return -1;
    out->assign(buffer.data(), dst - buffer.data());
    return 0;
}

// No //TRANSLIT suffix, so a character without a CP932 form makes iconv fail rather than
// substitute.
int Utf8ToShiftJis(const std::string &utf8, std::string *sjis)
{
    return Convert("CP932", "UTF-8", utf8, sjis);
}

int ShiftJisToUtf8Strict(const std::string &sjis, std::string *utf8)
{
    return Convert("UTF-8", "CP932", sjis, utf8);
}
