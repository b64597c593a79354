// rct_win.h -- loading an RCT image file into an Image surface.
#pragma once
#include "ui/surface.h"

// Reads the RCT file (opened with Ffopen, so a missing file means its Retry/Cancel box) and
// decodes it into a new 24-bit surface owned by the caller (release with FreeSurface).
// A "TS" file whose data do not end in 'T', 'S' gives a blank, all-zero surface of the
// header's size. Returns null for an unknown magic, a bad size, a malformed pixel stream, a
// file that could not be read in full in 3 loads, or a failed allocation or DIB section.
ImageSurface *LoadRctImage(const char *name);
