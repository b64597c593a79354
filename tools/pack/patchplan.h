// patchplan.h -- a patch: the package compared with the previous version's tree, reduced to
// what changed (large changed files as binary deltas), removed files added to the deletion list.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/pack/packtree.h"

// Changed files of at least this many bytes are tried as deltas against the old file.
static const uint64_t PATCH_DELTA_THRESHOLD = 64 * 1024;

enum PatchChange { PATCH_ADDED, PATCH_CHANGED, PATCH_TIME_ONLY, PATCH_UNCHANGED, PATCH_REMOVED };

// One file of either tree, as the patch treats it.
struct PatchLine {
    std::string name;       // Shift-JIS archive name (the new tree's, or the old one's when removed)
    PatchChange change = PATCH_ADDED;
    bool delta = false;     // shipped as a delta (else whole, when shipped)
    bool fallback = false;  // the whole file rides along for a base that differs
    bool startUp = false;   // shipped even unchanged: start-up unpacks it before any update
    uint64_t size = 0;      // the new file's bytes (the old file's when removed)
    uint64_t shipped = 0;   // bytes in the package: the compressed delta, or the whole file
};

struct PatchPlan {
    std::vector<PatchLine> lines;   // new tree order, removed files last
    uint64_t wholeBytes = 0;        // the new tree's files, all of them
};

struct PatchOptions {
    std::string base;          // the previous version's tree
    bool wholeFallback = false;
    bool followLinks = false;
    unsigned jobs = 1;
};

// Compares the package items (as LoadPackage lists them, install.env in Shift-JIS) with the
// tree at options.base and turns items into the patch: added and changed files, changed files of
// PATCH_DELTA_THRESHOLD bytes or more as a delta entry when that is smaller than the whole file
// (followed by the whole file as a fallback entry with wholeFallback), unchanged files left out,
// folders kept where new or needed, and every removed file appended to the last
// [delfiles_afterinst] section of install.env (made when absent). install.env, insttscr.rct and
// the text files that start-up unpacks always stay, whole. Same content with another time is a
// change: a delta of it is one copy of the old file. Names compare as Windows does (ASCII case
// ignored). Returns 0, or -1 with a message naming the file.
int PlanPatch(const PatchOptions &options, std::vector<PackItem> *items, PatchPlan *plan, std::string *error);

// Prints the plan: one line per added, changed, time-only or removed file (kind, bytes, name),
// then the totals.
void PrintPatchPlan(const PatchPlan &plan, FILE *out);

// Appends the names (Shift-JIS) to the last [delfiles_afterinst] section of an Environment
// file in Shift-JIS, right after its head, or adds the section before the line that ends the
// section pass (or at the end). The publisher's own lines are left as they are.
void AddAfterInstallDeletions(std::string *env, const std::vector<std::string> &names);

// The version that an installation of the tree leaves (the data its install.env writes, in
// [reg], to the value that checkName names), or -1 when it writes none or not a number.
long long TreeVersion(const std::string &envBytes, const std::string &checkName);

// Reads the top-level install.env (ASCII case ignored) of a tree. Returns 0 with its bytes and
// path, or -1 when the tree has none or it cannot be read.
int ReadTreeEnvironment(const std::string &folder, std::string *bytes, std::string *path);
