// inspect.h -- reading a built Updater with the Updater's own reader: its entries, their
// streams, the trailer and the integrity record; extraction into a folder.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "payload/archive.h"

struct InspectedEntry {
    ArchiveEntry entry;
    uint32_t inflated = 0;   // bytes the stream gave (file entries, when inflated)
    uint32_t crc = 0;        // their CRC-32
};

struct InspectedUpdater {
    long fileLength = 0;
    long end = 0;            // where the archive ends: the file length, or the certificate table
    long start = 0;          // first entry (the trailer's value)
    long endMarker = -1;     // offset of the end marker, -1 when not reached
    int integrity = INTEGRITY_NONE;  // IntegrityResult of reading (and, when inflating, checking) it
    IntegrityRecord record = {};
    std::vector<InspectedEntry> entries;
    std::vector<std::string> problems;  // each names the entry or the part of the file (UTF-8)
    std::vector<std::string> startUp;   // what start-up would meet: a package fault, not a file fault
};

// Reads the Updater at path. With inflate, every stream is inflated and the integrity record
// is checked as well; without, the data are skipped. Also checks what the Updater needs
// beyond the reader's own checks: file entries whose folders come first, folder names with a
// backslash, the end marker's four zero bytes, the size fields against the streams, and that
// start-up finds "install.env" and never unpacks into a folder it has not made.
// With jobs above 1, the streams are inflated on that many threads once the walk is complete.
// Returns 0 when the file was read and nothing is wrong, else -1 (see problems and startUp).
int InspectUpdater(const std::string &path, bool inflate, InspectedUpdater *out, unsigned jobs = 1);

// Extracts every entry into the folder dir (made if missing; never written outside it:
// names are checked by the reader, and no existing link inside dir is followed), restoring
// the files' last-write times. The integrity record is checked first: a damaged Updater is
// refused before anything is written, unless force, which then extracts every entry that reads
// soundly. Each file is written under a temporary name and renamed when complete, so a
// damaged stream leaves no partial file. Problems, each beginning with path, are appended to
// *problems. Returns 0, or -1.
int ExtractUpdater(const std::string &path, const std::string &dir, bool verbose, bool force,
                   std::vector<std::string> *problems);

// The FILETIME as "YYYY-MM-DD hh:mm:ss" (UTC).
std::string FormatFileTime(uint64_t time);
