// pack.cpp -- the publisher's command line: build, lint, image, list, verify and extract.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "payload/archive.h"
#include "tools/pack/build.h"
#include "tools/pack/demo_title.h"
#include "tools/pack/host.h"
#include "tools/pack/inspect.h"
#include "tools/pack/lint.h"
#include "tools/pack/packtree.h"
#include "tools/pack/patchplan.h"
#include "tools/pack/delta_encode.h"
#include "tools/pack/titleimage.h"
#include "ui/rct.h"

namespace {

enum { EXIT_GOOD = 0, EXIT_PROBLEMS = 1, EXIT_USAGE = 2 };

// Every command returns one of these codes, and main returns it as the process's exit code.
// OneUpdater uses -1, outside this range, to mean that parsing succeeded and the command should go
// on.
const char kMainUsage[] =
    "usage: pack COMMAND [OPTIONS] ARGUMENTS   (pack COMMAND --help for each)\n"
    "\n"
    "  build    write a ready Updater from a stub and a package folder\n"
    "  lint     check an Environment file or a package folder\n"
    "  image    convert title images (PNG, BMP <-> RCT)\n"
    "  list     list the entries of an Updater\n"
    "  verify   check every entry of an Updater\n"
    "  extract  unpack an Updater into a folder\n"
    "  diff     print what a patch against an old tree would carry\n"
    "  delta    write the binary delta (VCDIFF) of one file against its old version\n"
    "\n"
    "Exit codes: 0 good, 1 problems found, 2 wrong usage.\n";

// Build checks after its option loop the rules this text states for option pairs: --whole-fallback
// with --base, --sign-key and the password options with --sign-cert, and only one of the two
// password options.
const char kBuildUsage[] =
    "usage: pack build [-o OUT] [--env FILE] [--image FILE] [-j N] [-q] [-v] [--force] [--follow-links]\n"
    "                  [--sign-cert CERT [--sign-key KEY] [--sign-pass TEXT | --sign-pass-file FILE]]\n"
    "                  [--base OLD_TREE [--whole-fallback]] STUB FOLDER\n"
    "\n"
    "Writes a ready Updater: the stub STUB followed by the files of FOLDER (the package: install.env,\n"
    "insttscr.rct, readme and the files to install, in the tree they take in the application's\n"
    "folder). The package is checked first (as pack lint does): errors stop the build, warnings are\n"
    "printed. The output is read back with the Updater's reader before it takes its name. It may\n"
    "not be one of the inputs nor lie inside FOLDER (exit code 2, nothing written).\n"
    "\n"
    "  -o OUT              the Updater to write (default: update.exe)\n"
    "  --env FILE          the Environment file to pack as install.env (UTF-8 or Shift-JIS)\n"
    "  --image FILE        the title image to pack as insttscr.rct: PNG, BMP (converted) or RCT\n"
    "  -j N                compress with N threads (default: one per processor); same output\n"
    "  --follow-links      pack what symbolic links in FOLDER point to (refused otherwise)\n"
    "  -q                  print no warnings and no progress bar\n"
    "  -v                  list every entry (size, packed size, name) and a summary, and with --base\n"
    "                      the patch's plan\n"
    "  --base OLD_TREE     build a patch: only what changed since OLD_TREE (the previous version's\n"
    "                      package folder); large changed files as deltas of the installed file;\n"
    "                      removed files added to [delfiles_afterinst]. The Updater stops before\n"
    "                      writing anything when an installed file is not the one a delta needs\n"
    "  --whole-fallback    with --base: also carry each delta's file whole, used where the installed\n"
    "                      file differs (a larger patch that fits several old versions)\n"
    "  --force             build even when the checks find errors (to test how the Updater meets\n"
    "                      a faulty package)\n"
    "  --sign-cert CERT    sign the Updater with osslsigncode: the certificate (PEM or DER), or a\n"
    "                      PKCS#12 file (.p12, .pfx) holding certificate and key\n"
    "  --sign-key KEY      the private key for CERT\n"
    "  --sign-pass TEXT    the key's password; --sign-pass-file FILE reads it from a file instead\n"
    "                      (osslsigncode never asks: a failure names the likely cause, and keeps\n"
    "                      the tool's output in a log file whose path is printed)\n";

const char kDiffUsage[] =
    "usage: pack diff [-j N] [--whole-fallback] [--follow-links] OLD_TREE FOLDER\n"
    "\n"
    "Prints what pack build --base OLD_TREE would carry of FOLDER, without building: each added,\n"
    "changed, time-only and removed file, whether it goes as a delta or whole, its size and the bytes\n"
    "it takes in the package (deltas compressed, whole files before compression), then the totals.\n";

const char kDeltaUsage[] =
    "usage: pack delta [-j N] OLD NEW OUT\n"
    "\n"
    "Writes to OUT the binary delta that turns the file OLD into NEW: standard VCDIFF (RFC 3284),\n"
    "which any VCDIFF decoder applies (xdelta3 -d -s OLD OUT NEW). The same as a patch carries,\n"
    "before compression.\n";

// Lint's count of problems follows the rules given here: errors always count, warnings only with
// --strict, and notes never count.
const char kLintUsage[] =
    "usage: pack lint [-q] [--strict] [--follow-links] [--base OLD_TREE] [FILE | FOLDER]\n"
    "\n"
    "Checks an Environment file, or a package folder (its install.env, insttscr.rct and file names),\n"
    "for what the Updater would silently get wrong. Each finding: FILE:LINE: error|warning|note:\n"
    "message. Without an argument the current folder is checked.\n"
    "\n"
    "  -q              print errors only\n"
    "  --strict        warnings count as problems too (exit code 1); notes never do\n"
    "  --follow-links  check what symbolic links point to (refused otherwise)\n"
    "  --base OLD_TREE the package is to be a patch against OLD_TREE: warn when its version window\n"
    "                  admits more than the version OLD_TREE leaves installed\n"
    "\n"
    "Exit codes: 0 no errors, 1 errors found, 2 wrong usage.\n";

// Image reads the first word after "image" as its subcommand before it parses any options, so
// encode, decode or demo must come first.
const char kImageUsage[] =
    "usage: pack image encode [--variant TC00|TS00|TC01|TS01] [--name TEXT] IN.png|IN.bmp OUT.rct\n"
    "       pack image decode IN.rct OUT.png\n"
    "       pack image demo OUT.rct\n"
    "\n"
    "encode  converts a PNG (any colour type; transparency is laid on black) or BMP picture into an\n"
    "        RCT title image, \"TC00\" unless --variant says otherwise; --name is stored by the\n"
    "        \"01\" variants. Warns when the picture is not 256 x 256.\n"
    "decode  converts an RCT image into a 24-bit PNG picture.\n"
    "demo    writes the demonstration title picture (256 x 256) as a \"TC00\" RCT image.\n";

const char kListUsage[] =
    "usage: pack list UPDATER\n"
    "\n"
    "Lists the entries of an Updater: size, packed size, ratio, last-write time (UTC) and name,\n"
    "then the archive's place in the file and its integrity record.\n";

const char kVerifyUsage[] =
    "usage: pack verify [-q] UPDATER\n"
    "\n"
    "Inflates and checks every entry of an Updater with the Updater's own reader: names, sizes,\n"
    "streams, order, trailer, end marker and the integrity record. Prints one verdict line\n"
    "(-q: none); exit code 0 when sound, 1 when not.\n";

const char kExtractUsage[] =
    "usage: pack extract [-v] [--force] UPDATER DIR\n"
    "\n"
    "Unpacks every entry of an Updater into DIR (made if missing), with the files' times. Nothing is\n"
    "written outside DIR. The integrity record is checked first: a damaged Updater is refused and\n"
    "nothing is written. Each file is written under a temporary name and takes its own when it is\n"
    "complete, so a damaged entry leaves no partial file.\n"
    "\n"
    "  -v       list each file written\n"
    "  --force  extract a damaged Updater all the same: every entry that reads soundly\n";

// The command's arguments after its name, split into options and the rest.
struct Args {
    const char *usage;
    // Words that are not options, in the order given, plus every word after "--". Each command
    // checks how many there are only after Next returns false, so options and arguments may be
    // mixed in any order.
    std::vector<std::string> rest;
    // The words after the command's name, since main drops the program name and the command. Image
    // reads words[0] itself as its subcommand.
    std::vector<std::string> words;  // as given
    // Index of the next word Next will look at. Image sets it to 1 to skip the subcommand it has
    // already taken.
    size_t at = 0;
    // Set by Next when an option that takes a value is the last word. Next then still returns true
    // with an empty option, so callers must check this before they look at the option.
    std::string problem;

    // Takes the next word as an option; sets value for one that takes a value.
    bool Next(std::string *option, std::string *value, bool (*takesValue)(const std::string &))
    {
        // Each turn consumes one word. Plain words go to rest and the loop goes on, so "STUB -q
        // FOLDER" yields the option -q and leaves rest as {STUB, FOLDER}.
        while (at < words.size()) {
            std::string w = words[at++];
            // "--" ends the options. Every later word goes to rest even if it starts with '-', and
            // at jumps to the end so that every later call returns false at once.
            if (w == "--") {
                rest.insert(rest.end(), words.begin() + (long)at, words.end());
                at = words.size();
                return false;
            }
            // A lone "-" or any word that does not start with '-' is an argument, not an option.
            if (w.size() < 2 || w[0] != '-') {
                rest.push_back(w);
                continue;
            }
            size_t eq = w.find('=');
            // A long option may carry its value after '=': "--env=a.env" gives option "--env" and
            // value "a.env". This does not consult takesValue, so "--strict=1" reaches the caller
            // as "--strict" with a value it ignores, and "--x=1" reaches it as the unknown "--x".
            if (w.compare(0, 2, "--") == 0 && eq != std::string::npos) {
                *option = w.substr(0, eq);
                *value = w.substr(eq + 1);
                return true;
            }
            // The -j number may be joined to the option: "-j4" gives option "-j" and value "4". A
            // bare "-j" falls through to the takesValue path below.
            if (w.compare(0, 2, "-j") == 0 && w.size() > 2) {  // -j4
                *option = "-j";
                *value = w.substr(2);
                return true;
            }
            *option = w;
            // Cleared so that a flag never carries the value of the option before it.
            value->clear();
            // The next word becomes the value whatever it looks like, so "-o -q" names the output
            // "-q".
            if (takesValue(w)) {
                // A value-taking option at the end of the words sets problem and clears option.
                // Returning true lets the caller's loop see the problem before it would report an
                // empty unknown option.
                if (at >= words.size()) {
                    problem = w + " needs a value";
                    *option = "";
                    return true;
                }
                *value = words[at++];
            }
            return true;
        }
        // Reached only when every word has been consumed.
        return false;
    }
};

// Writes the problem and the command's help to stderr and returns the usage exit code, so every
// caller can simply return its result.
int Usage(const char *usage, const std::string &problem)
{
    fprintf(stderr, "pack: %s\n%s", problem.c_str(), usage);
    return EXIT_USAGE;
}

// takesValue for commands whose options are all flags. Next can then never set problem, so those
// commands skip that check.
bool NoValues(const std::string &) { return false; }

bool IsHelp(const std::string &option) { return option == "--help" || option == "-h"; }

int Build(Args &a)
{
    BuildOptions o;
    o.out = "update.exe";
    std::string option, value;
    // The options named here take the following word as their value, and every other option is a
    // flag. The chain below refuses any option it does not name.
    auto takes = [](const std::string &w) {
        return w == "-o" || w == "--env" || w == "--image" || w == "-j" || w == "--sign-cert" ||
               w == "--sign-key" || w == "--sign-pass" || w == "--sign-pass-file" || w == "--base";
    };
    while (a.Next(&option, &value, takes)) {
        // Checked before the option itself, because Next reports a missing value with an empty
        // option.
        if (!a.problem.empty())
            return Usage(kBuildUsage, a.problem);
        if (IsHelp(option)) {
            fputs(kBuildUsage, stdout);
            return EXIT_GOOD;
        } else if (option == "-o") {
            o.out = value;
        } else if (option == "--env") {
            o.env = value;
        } else if (option == "--image") {
            o.image = value;
        } else if (option == "-j") {
            char *end;
            // The end pointer catches trailing text: "4x" leaves *end at 'x' and is refused. An
            // empty value leaves *end at the terminator, so it needs its own test. The range is 1
            // to 256.
            long n = strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || n < 1 || n > 256)
                return Usage(kBuildUsage, "-j takes a number from 1 to 256");
            o.jobs = (unsigned)n;
        } else if (option == "-q") {
            o.quiet = true;
        } else if (option == "-v") {
            o.verbose = true;
        } else if (option == "--force") {
            o.force = true;
        } else if (option == "--follow-links") {
            o.followLinks = true;
        } else if (option == "--sign-cert") {
            o.signCert = value;
        } else if (option == "--sign-key") {
            o.signKey = value;
        } else if (option == "--sign-pass") {
            o.signPass = value;
        } else if (option == "--sign-pass-file") {
            o.signPassFile = value;
        } else if (option == "--base") {
            o.base = value;
        } else if (option == "--whole-fallback") {
            o.wholeFallback = true;
        } else {
            return Usage(kBuildUsage, "unknown option " + option);
        }
    }
    // Checked after the loop, so the order in which the options were given does not matter.
    if (o.wholeFallback && o.base.empty())
        return Usage(kBuildUsage, "--whole-fallback goes with --base");
    if (a.rest.size() != 2)
        return Usage(kBuildUsage, "build takes STUB FOLDER");
    // Reached with "-o=" or an empty word after -o.
    if (o.out.empty())
        return Usage(kBuildUsage, "-o needs a file name");
    // Only a PKCS#12 certificate may come without --sign-key, going by the message below, so the
    // kind is worked out once for the checks that follow.
    bool pkcs12 = IsPkcs12(o.signCert);
    if (o.signCert.empty() && (!o.signKey.empty() || !o.signPass.empty() || !o.signPassFile.empty()))
        return Usage(kBuildUsage, "--sign-key and --sign-pass go with --sign-cert");
    if (!o.signCert.empty() && !pkcs12 && o.signKey.empty())
        return Usage(kBuildUsage, "--sign-cert needs --sign-key (or a .p12/.pfx file)");
    if (!o.signPass.empty() && !o.signPassFile.empty())
        return Usage(kBuildUsage, "give --sign-pass or --sign-pass-file, not both");
    o.stub = a.rest[0];
    o.folder = a.rest[1];
    // -q overrides -v whichever of the two came first.
    if (o.quiet)
        o.verbose = false;
    return RunBuild(o);
}

int Lint(Args &a)
{
    bool quiet = false, strict = false, followLinks = false;
    std::string option, value, base;
    auto takes = [](const std::string &w) { return w == "--base"; };
    while (a.Next(&option, &value, takes)) {
        if (!a.problem.empty())
            return Usage(kLintUsage, a.problem);
        if (IsHelp(option)) {
            fputs(kLintUsage, stdout);
            return EXIT_GOOD;
        } else if (option == "--base") {
            base = value;
        } else if (option == "-q") {
            quiet = true;
        } else if (option == "--strict") {
            strict = true;
        } else if (option == "--follow-links") {
            followLinks = true;
        } else {
            return Usage(kLintUsage, "unknown option " + option);
        }
    }
    // No argument means the current folder. More than one argument is a usage error.
    if (a.rest.size() > 1)
        return Usage(kLintUsage, "lint takes one FILE or FOLDER");
    std::string target = a.rest.empty() ? "." : a.rest[0];
    HostEntry info;
    // The target is examined first to choose between the two readers: a folder is loaded as a
    // package, and anything else is read as the bytes of an Environment file. A missing path gives
    // exit 1, not 2.
    if (StatHostPath(target, &info) != 0) {
        fprintf(stderr, "pack: %s: cannot open: %s\n", target.c_str(), HostError().c_str());
        return EXIT_PROBLEMS;
    }
    LintInput in;
    std::string error;
    if (info.folder) {
        std::vector<PackItem> items;
        if (LoadPackage(target, "", "", followLinks, &items, &in, &error) != 0) {
            fprintf(stderr, "pack: %s\n", error.c_str());
            return EXIT_PROBLEMS;
        }
    } else {
        if (ReadHostFile(target, &in.envBytes, &error) != 0) {
            fprintf(stderr, "pack: %s\n", error.c_str());
            return EXIT_PROBLEMS;
        }
        // For a single file, only the Environment checks get input, and findings carry the path
        // exactly as it was given.
        in.haveEnv = true;
        in.envLabel = target;
    }
    // Findings about the old tree are labelled with the OLD_TREE path as it was given on the
    // command line.
    if (!base.empty()) {
        std::string basePath;
        in.haveBase = true;
        in.baseLabel = base;
        ReadTreeEnvironment(base, &in.baseEnvBytes, &basePath);
    }
    std::vector<LintFinding> findings;
    RunLint(in, &findings);
    int problems = 0;
    for (const LintFinding &f : findings) {
        // Example: one warning and two notes count 0 without --strict and 1 with it. An error
        // counts either way.
        bool counts = f.level == LINT_ERROR || (strict && f.level == LINT_WARNING);
        problems += counts;
        // With -q, warnings and notes are not printed but are still counted. So "-q --strict"
        // exits 1 on a warning that never appears on the screen.
        if (f.level == LINT_ERROR || !quiet)
            printf("%s\n", FormatFinding(f).c_str());
    }
    return problems ? EXIT_PROBLEMS : EXIT_GOOD;
}

// Writes the output of image and delta, and returns the exit code for the result, printing the
// error on failure.
int WriteOut(const std::string &path, const std::string &bytes)
{
    std::string error;
    if (WriteHostFileAtomically(path, bytes, &error) != 0) {
        fprintf(stderr, "pack: %s\n", error.c_str());
        return EXIT_PROBLEMS;
    }
    return EXIT_GOOD;
}

int Image(Args &a)
{
    if (a.words.empty())
        return Usage(kImageUsage, "image needs encode, decode or demo");
    std::string command = a.words[0];
    // Help is also recognised in the subcommand's place, as in "pack image --help".
    if (IsHelp(command)) {
        fputs(kImageUsage, stdout);
        return EXIT_GOOD;
    }
    // Skips the subcommand already taken from words[0].
    a.at = 1;
    int variant = RCT_TC00;
    std::string name, option, value;
    auto takes = [](const std::string &w) { return w == "--variant" || w == "--name"; };
    while (a.Next(&option, &value, takes)) {
        if (!a.problem.empty())
            return Usage(kImageUsage, a.problem);
        if (IsHelp(option)) {
            fputs(kImageUsage, stdout);
            return EXIT_GOOD;
        } else if (option == "--variant" && command == "encode") {
            variant = ParseRctVariant(value);
            // ParseRctVariant returns a negative value for a name it does not know.
            if (variant < 0)
                return Usage(kImageUsage, "unknown variant " + value);
        } else if (option == "--name" && command == "encode") {
            name = value;
            // The limit of 0xFFFF bytes is the 65535 that the message names.
            if (name.size() > 0xFFFF)
                return Usage(kImageUsage, "the name is longer than 65535 bytes");
        } else {
            return Usage(kImageUsage, "unknown option " + option);
        }
    }
    std::string error, bytes, out;
    Picture picture;
    // demo takes no input file. It draws a square picture DEMO_TITLE_SIZE pixels on a side and
    // stores it as a "TC00" RCT image with an empty name, whatever --variant says.
    if (command == "demo") {
        if (a.rest.size() != 1)
            return Usage(kImageUsage, "demo takes OUT.rct");
        picture.width = picture.height = DEMO_TITLE_SIZE;
        // Three bytes per pixel, in BGR order. The cast to size_t comes before the multiplication.
        picture.bgr.resize((size_t)DEMO_TITLE_SIZE * DEMO_TITLE_SIZE * 3);
        DrawDemoTitle(picture.bgr.data());
        if (EncodeRct(picture, RCT_TC00, "", &out, &error) != 0) {
            fprintf(stderr, "pack: %s\n", error.c_str());
            return EXIT_PROBLEMS;
        }
        return WriteOut(a.rest[0], out);
    }
    // Checked only after the options have been parsed, so a bad option is reported before an
    // unknown subcommand.
    if (command != "encode" && command != "decode")
        return Usage(kImageUsage, "unknown image command " + command);
    if (a.rest.size() != 2)
        return Usage(kImageUsage, command + " takes IN OUT");
    const std::string &in = a.rest[0];
    if (ReadHostFile(in, &bytes, &error) != 0) {
        fprintf(stderr, "pack: %s\n", error.c_str());
        return EXIT_PROBLEMS;
    }
    // The kind of picture is found from the bytes rather than the file name, and each subcommand
    // accepts only the kinds it converts from.
    PictureKind kind = DetectPicture(bytes);
    if (command == "encode" && kind != PICTURE_PNG && kind != PICTURE_BMP) {
        fprintf(stderr, "pack: %s: not a PNG or BMP picture\n", in.c_str());
        return EXIT_PROBLEMS;
    }
    if (command == "decode" && kind != PICTURE_RCT) {
        fprintf(stderr, "pack: %s: not an RCT image (unknown magic)\n", in.c_str());
        return EXIT_PROBLEMS;
    }
    if (DecodePicture(bytes, &picture, &error) != 0) {
        fprintf(stderr, "pack: %s: %s\n", in.c_str(), error.c_str());
        return EXIT_PROBLEMS;
    }
    // A size other than TITLE_IMAGE_SIDE on each side is only a warning: the picture is still
    // encoded at its own size.
    if (command == "encode" && (picture.width != TITLE_IMAGE_SIDE || picture.height != TITLE_IMAGE_SIDE))
        fprintf(stderr, "pack: %s: warning: the picture is %u x %u pixels: the Main window shows 256 x 256\n",
                in.c_str(), picture.width, picture.height);
    // Both subcommands share one decoded Picture. encode writes it as RCT with the chosen variant
    // and name, and decode writes it as PNG.
    int r = command == "encode" ? EncodeRct(picture, variant, name, &out, &error) : EncodePng(picture, &out, &error);
    if (r != 0) {
        fprintf(stderr, "pack: %s: %s\n", in.c_str(), error.c_str());
        return EXIT_PROBLEMS;
    }
    return WriteOut(a.rest[1], out);
}

// Reads the single UPDATER argument of list and verify, with -q and -v as flags.
int OneUpdater(Args &a, const char *usage, bool *quiet, std::string *path)
{
    std::string option, value;
    // With NoValues no option takes a value, so problem is never set and is not checked here.
    while (a.Next(&option, &value, NoValues)) {
        // List passes NULL for quiet, so -q falls to "unknown option" there. Verify passes a flag,
        // so -q is accepted.
        if (IsHelp(option)) {
            fputs(usage, stdout);
            return EXIT_GOOD;
        } else if (option == "-q" && quiet) {
            *quiet = true;
        } else {
            return Usage(usage, "unknown option " + option);
        }
    }
    if (a.rest.size() != 1)
        return Usage(usage, "give one UPDATER");
    *path = a.rest[0];
    // -1 tells the caller that parsing succeeded and *path is set. Any value of zero or more is an
    // exit code to return at once.
    return -1;
}

void PrintIntegrity(const InspectedUpdater &u)
{
    // The record is shown in one of three ways: none, a matching CRC-32 with the byte range it
    // covers, or the text IntegrityResultText gives for any other result.
    if (u.integrity == INTEGRITY_NONE)
        printf("integrity record: none\n");
    else if (u.integrity == INTEGRITY_OK)
        printf("integrity record: CRC-32 %08x of bytes %u to %u\n", (unsigned)u.record.crc, (unsigned)u.record.first,
               (unsigned)u.record.last);
    else
        printf("integrity record: %s\n", IntegrityResultText(u.integrity));
}

int List(Args &a)
{
    std::string path;
    // A result of zero or more means that help was printed or the usage was wrong.
    int r = OneUpdater(a, kListUsage, NULL, &path);
    if (r >= 0)
        return r;
    InspectedUpdater u;
    InspectUpdater(path, false, &u);
    // Start-up problems join the archive's problems, so both are printed and both make the exit
    // code 1.
    u.problems.insert(u.problems.end(), u.startUp.begin(), u.startUp.end());
    printf("%10s %10s %6s  %-19s  %s\n", "size", "packed", "ratio", "time (UTC)", "name");
    uint64_t total = 0, packed = 0;
    for (const InspectedEntry &ie : u.entries) {
        const ArchiveEntry &e = ie.entry;
        // Names are printed in UTF-8, converted from the Shift-JIS of the archive entry.
        std::string name = ShiftJisToUtf8(e.name);
        // Folders have no sizes. They are printed with dashes and left out of the totals.
        if (ArchiveIsFolder(&e)) {
            printf("%10s %10s %6s  %-19s  %s\n", "-", "-", "-", "-", name.c_str());
            continue;
        }
        total += e.size;
        packed += e.packed;
        char ratio[16] = "-";
        // The ratio is computed only for a nonzero size, so there is no division by zero: 1000
        // bytes packed to 250 print "25.0%", and an empty file keeps "-".
        if (e.size)
            snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * e.packed / e.size);
        // Delta and fallback entries are marked after the name. A delta also shows the size of the
        // installed file it is based on.
        if (e.kind == ENTRY_DELTA)
            name += "  (delta of an installed file of " + std::to_string(e.baseSize) + " bytes)";
        else if (e.kind == ENTRY_FALLBACK)
            name += "  (whole, where the delta's base differs)";
        printf("%10u %10u %6s  %-19s  %s\n", e.size, e.packed, ratio, FormatFileTime(e.time).c_str(), name.c_str());
    }
    // The totals are 64-bit, so summing the entries' sizes does not wrap.
    printf("%zu entries, %llu bytes in files, %llu packed; archive from offset %ld", u.entries.size(),
           (unsigned long long)total, (unsigned long long)packed, u.start);
    // When the archive ends before the end of the file, the remainder is reported as a signature's
    // certificate table at that offset.
    if (u.end != u.fileLength)
        printf(", signed (certificate table at offset %ld)", u.end);
    printf("\n");
    PrintIntegrity(u);
    for (const std::string &p : u.problems)
        fprintf(stderr, "pack: %s: %s\n", path.c_str(), p.c_str());
    return u.problems.empty() ? EXIT_GOOD : EXIT_PROBLEMS;
}

int Verify(Args &a)
{
    std::string path;
    bool quiet = false;
    int r = OneUpdater(a, kVerifyUsage, &quiet, &path);
    if (r >= 0)
        return r;
    InspectedUpdater u;
    InspectUpdater(path, true, &u);
    // Verify merges problems the same way as List: any problem of either kind fails the verdict.
    u.problems.insert(u.problems.end(), u.startUp.begin(), u.startUp.end());
    for (const std::string &p : u.problems)
        fprintf(stderr, "pack: %s: %s\n", path.c_str(), p.c_str());
    // With -q, problems still go to stderr. Only the verdict line is left out, and the exit code
    // carries the result.
    if (quiet)
        return u.problems.empty() ? EXIT_GOOD : EXIT_PROBLEMS;
    if (!u.problems.empty()) {
        printf("FAILED: %s: %zu problem%s\n", path.c_str(), u.problems.size(), u.problems.size() == 1 ? "" : "s");
        return EXIT_PROBLEMS;
    }
    // The verdict names whether an integrity record matched and whether the file is signed. The
    // signature itself is only detected, never checked.
    printf("OK: %s: %zu entries sound%s%s\n", path.c_str(), u.entries.size(),
           u.integrity == INTEGRITY_OK ? ", integrity record matches" : ", no integrity record",
           u.end != u.fileLength ? ", signed (signature not checked here)" : "");
    return EXIT_GOOD;
}

int Extract(Args &a)
{
    bool verbose = false, force = false;
    std::string option, value;
    while (a.Next(&option, &value, NoValues)) {
        if (IsHelp(option)) {
            fputs(kExtractUsage, stdout);
            return EXIT_GOOD;
        } else if (option == "-v") {
            verbose = true;
        } else if (option == "--force") {
            force = true;
        } else {
            return Usage(kExtractUsage, "unknown option " + option);
        }
    }
    if (a.rest.size() != 2)
        return Usage(kExtractUsage, "extract takes UPDATER DIR");
    std::vector<std::string> problems;
    // Problems are printed whatever the result. Only the returned code decides the exit code.
    int r = ExtractUpdater(a.rest[0], a.rest[1], verbose, force, &problems);
    for (const std::string &p : problems)
        fprintf(stderr, "pack: %s\n", p.c_str());
    return r == 0 ? EXIT_GOOD : EXIT_PROBLEMS;
}

// Reads -j N into *jobs. Returns true when the option was -j (problem set when its value is bad).
bool JobsOption(const std::string &option, const std::string &value, unsigned *jobs, std::string *problem)
{
    // Returning false lets the caller go on to its other options.
    if (option != "-j")
        return false;
    char *end;
    long n = strtol(value.c_str(), &end, 10);
    // The same checks as Build's -j. A bad value still returns true, with problem set, so that the
    // caller reports the value rather than an unknown option.
    if (value.empty() || *end || n < 1 || n > 256)
        *problem = "-j takes a number from 1 to 256";
    else
        *jobs = (unsigned)n;
    return true;
}

int Diff(Args &a)
{
    PatchOptions o;
    // Without -j, one thread per processor, as HostProcessorCount reports.
    o.jobs = HostProcessorCount();
    std::string option, value, problem;
    // Only -j takes a separate value. A joined "-j4" is already split by Next.
    auto takes = [](const std::string &w) { return w == "-j"; };
    while (a.Next(&option, &value, takes)) {
        if (!a.problem.empty())
            return Usage(kDiffUsage, a.problem);
        if (IsHelp(option)) {
            fputs(kDiffUsage, stdout);
            return EXIT_GOOD;
        } else if (JobsOption(option, value, &o.jobs, &problem)) {
            if (!problem.empty())
                return Usage(kDiffUsage, problem);
        } else if (option == "--whole-fallback") {
            o.wholeFallback = true;
        } else if (option == "--follow-links") {
            o.followLinks = true;
        } else {
            return Usage(kDiffUsage, "unknown option " + option);
        }
    }
    if (a.rest.size() != 2)
        return Usage(kDiffUsage, "diff takes OLD_TREE FOLDER");
    o.base = a.rest[0];
    LintInput lint;
    std::vector<PackItem> items;
    std::string error;
    PatchPlan plan;
    HostEntry info;
    // FOLDER must be a folder. Once the package has loaded, the first name ListPackTree could not
    // take becomes the error, and planning is skipped.
    if (StatHostPath(a.rest[1], &info) != 0 || !info.folder)
        error = a.rest[1] + ": not a folder";
    else if (LoadPackage(a.rest[1], "", "", o.followLinks, &items, &lint, &error) == 0 && !lint.problems.empty())
        error = lint.problems.front().path + ": " + lint.problems.front().message;
    // PlanPatch runs only when nothing has failed so far. Its own failure leaves its message in
    // error, which is printed below.
    if (error.empty() && PlanPatch(o, &items, &plan, &error) == 0) {
        PrintPatchPlan(plan, stdout);
        return EXIT_GOOD;
    }
    fprintf(stderr, "pack: %s\n", error.c_str());
    return EXIT_PROBLEMS;
}

int Delta(Args &a)
{
    unsigned jobs = HostProcessorCount();
    std::string option, value, problem;
    auto takes = [](const std::string &w) { return w == "-j"; };
    while (a.Next(&option, &value, takes)) {
        if (!a.problem.empty())
            return Usage(kDeltaUsage, a.problem);
        if (IsHelp(option)) {
            fputs(kDeltaUsage, stdout);
            return EXIT_GOOD;
        } else if (JobsOption(option, value, &jobs, &problem)) {
            if (!problem.empty())
                return Usage(kDeltaUsage, problem);
        } else {
            return Usage(kDeltaUsage, "unknown option " + option);
        }
    }
    if (a.rest.size() != 3)
        return Usage(kDeltaUsage, "delta takes OLD NEW OUT");
    std::string base, target, error;
    // If OLD cannot be read, NEW is never read, so the error names whichever file failed first.
    if (ReadHostFile(a.rest[0], &base, &error) != 0 || ReadHostFile(a.rest[1], &target, &error) != 0) {
        fprintf(stderr, "pack: %s\n", error.c_str());
        return EXIT_PROBLEMS;
    }
    // The largest size accepted is 0xFFFFFFFE bytes, one below the 32-bit maximum, for each of the
    // two files.
    if (base.size() > 0xFFFFFFFEull || target.size() > 0xFFFFFFFEull) {
        fprintf(stderr, "pack: the files must be under 4 GiB\n");
        return EXIT_PROBLEMS;
    }
    DeltaStats stats;
    // The encoder also fills stats with the bytes copied from OLD, the bytes added and the window
    // count, for the summary line below.
    std::string delta = EncodeDelta((const unsigned char *)base.data(), base.size(),
                                    (const unsigned char *)target.data(), target.size(), jobs, &stats);
    printf("%llu bytes of %s copied from %s, %llu added; delta %zu bytes in %u windows\n",
           (unsigned long long)stats.copied, a.rest[1].c_str(), a.rest[0].c_str(), (unsigned long long)stats.added,
           delta.size(), (unsigned)stats.windows);
    // The summary is printed before OUT is written, so it appears even when writing fails.
    return WriteOut(a.rest[2], delta);
}

}  // namespace

int main(int argc, char **argv)
{
    // The arguments come back as strings from HostArguments. args[0] is the program and args[1]
    // the command.
    std::vector<std::string> args = HostArguments(argc, argv);
    // Without a command, the main help goes to stderr with exit code 2.
    if (args.size() < 2)
        return Usage(kMainUsage, "no command given");
    std::string command = args[1];
    if (IsHelp(command)) {
        fputs(kMainUsage, stdout);
        return EXIT_GOOD;
    }
    Args a;
    // Each command sees only the words after its own name.
    a.words.assign(args.begin() + 2, args.end());
    if (command == "build")
        return Build(a);
    if (command == "lint")
        return Lint(a);
    if (command == "image")
        return Image(a);
    if (command == "list")
        return List(a);
    if (command == "verify")
        return Verify(a);
    if (command == "extract")
        return Extract(a);
    if (command == "diff")
        return Diff(a);
    if (command == "delta")
        return Delta(a);
    // An unrecognised command prints the main help to stderr and gives exit code 2.
    return Usage(kMainUsage, "unknown command " + command);
}
