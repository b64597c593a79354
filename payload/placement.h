// placement.h -- what the update does with each file of the payload, given what is installed.
#pragma once
#include <stdint.h>

enum Placement {
    PLACE_NEW,        // nothing there: the file is written
    PLACE_COMPARE,    // same size and time: its content decides (PlaceAfterCompare)
    PLACE_REPLACE,    // a different file: moved aside, then written
    PLACE_IDENTICAL,  // already in place: left alone
    PLACE_REFUSED,    // not the update's to replace (a folder, or a read-only file that differs)
};

// What was found at a file's destination.
struct InstalledFile {
    int exists;
    int folder;
    int readOnly;
    uint64_t size;
    uint64_t time;  // last-write FILETIME
};

// The first decision, from the destination's look alone and the entry's size and time.
// Returns PLACE_NEW, PLACE_COMPARE, PLACE_REPLACE or PLACE_REFUSED.
int PlaceByLook(const InstalledFile *installed, uint32_t size, uint64_t time);

// The decision once the content was read: same is non-zero when the whole file was read and its
// length and Adler-32 equal the entry's. Returns PLACE_IDENTICAL, PLACE_REPLACE or PLACE_REFUSED.
int PlaceAfterCompare(const InstalledFile *installed, int same);

// The Adler-32 that ends a zlib stream (its last four bytes, most significant first).
uint32_t StreamAdler(const unsigned char last4[4]);
