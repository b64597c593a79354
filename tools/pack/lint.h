// lint.h -- checks of an Environment file and a package folder for what the Updater would
// silently get wrong, seen through the Updater's own key and section passes.
#pragma once
#include <string>
#include <vector>

#include "tools/pack/packtree.h"

// Errors stop a build; warnings count with --strict; notes never count.
enum LintLevel { LINT_ERROR, LINT_WARNING, LINT_NOTE };

struct LintFinding {
    std::string file;     // as given, or the folder joined with the entry's path (UTF-8)
    int line;             // line of the file, from 1; 0 when the finding is about a whole file
    LintLevel level;
    std::string message;  // UTF-8
};

// What the checks look at. The Environment file is given as its bytes (UTF-8 or Shift-JIS).
struct LintInput {
    std::string envLabel;       // the name of the Environment file in findings
    std::string envBytes;
    bool haveEnv = false;
    bool havePackage = false;   // items below describe the package's files
    std::string folderLabel;    // the folder in findings about entries
    std::vector<PackItem> items;            // in archive order (ListPackTree)
    std::vector<PackProblem> problems;      // names that ListPackTree could not take
    std::string imageLabel;     // the title image in findings
    std::string imageBytes;     // the RCT title image as packed
    bool haveImage = false;
    // A patch: the previous version's Environment file, whose [reg] tells the version it leaves.
    bool haveBase = false;
    std::string baseLabel;
    std::string baseEnvBytes;
};

// Runs every check and appends the findings, in file and line order per file.
void RunLint(const LintInput &input, std::vector<LintFinding> *findings);

// Formats a finding as "FILE:LINE: error|warning|note: message" (no ":LINE" when line is 0).
std::string FormatFinding(const LintFinding &finding);

// The closest known key to an unknown one (case ignored first), or "" when none is close.
std::string ClosestKnownKey(const std::string &key);

// The keys that the Updater reads.
const std::vector<std::string> &KnownKeys(void);
