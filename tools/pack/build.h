// build.h -- building a ready Updater: stub, Environment file, title image and a folder of
// files, checked, compressed on every core, read back, optionally signed.
#pragma once
#include <string>
#include <vector>

#include "tools/pack/lint.h"
#include "tools/pack/packtree.h"

struct BuildOptions {
    std::string out;          // the Updater to write
    std::string stub;         // the Updater stub (an .exe without payload)
    std::string folder;       // the package folder
    std::string env;          // an Environment file in place of the folder's install.env, or ""
    std::string image;        // a PNG, BMP or RCT picture in place of insttscr.rct, or ""
    unsigned jobs = 0;        // compression threads; 0 for one per processor
    bool verbose = false;
    bool quiet = false;       // no warnings and no progress bar
    bool force = false;       // build even when the checks find errors
    bool followLinks = false; // pack what symbolic links point to (refused otherwise)
    std::string signCert;     // certificate file (PEM/DER, or PKCS#12 .p12/.pfx), or ""
    std::string signKey;      // private key file, or "" (with PKCS#12)
    std::string signPass;     // key password, or ""
    std::string signPassFile; // file holding the key password, or ""
    std::string base;         // the previous version's tree: build a patch against it, or ""
    bool wholeFallback = false; // a patch also carries each delta's file whole
};

// Builds the Updater. Writes to a temporary file beside out and renames it at the end, so a
// failed or interrupted build leaves no half file. Messages go to stderr. Returns 0; 1 when
// anything failed or the lint checks found errors; 2, before anything is written, when the
// output would be one of the inputs (the stub, --env, --image, a file of the package) or lie
// in the package folder, or when the stub is a built Updater.
int RunBuild(const BuildOptions &options);

// True for a PKCS#12 file name (.p12, .pfx, any case), which holds the certificate and key.
bool IsPkcs12(const std::string &path);

// Lists a package folder in archive order (symbolic links followed only with followLinks),
// with the Environment file (converted to Shift-JIS) and the title image taken from env and
// image when those are not empty (a PNG or BMP is converted to RCT), and fills *lint with all
// that the checks need. Returns 0, or -1 with a
// message naming the file when a file cannot be read or the image cannot be converted.
int LoadPackage(const std::string &folder, const std::string &env, const std::string &image, bool followLinks,
                std::vector<PackItem> *items, LintInput *lint, std::string *error);

// Reads a whole file by UTF-8 path. Returns 0, or -1 with a message naming the file.
int ReadHostFile(const std::string &path, std::string *bytes, std::string *error);

// Writes a whole file through a temporary name beside it. Returns 0, or -1 with a message.
int WriteHostFileAtomically(const std::string &path, const std::string &bytes, std::string *error);
