// frames.h -- the pictures of the progress window's file-copy animation.
#pragma once
#include <stdint.h>

#include "tools/avigen/avifile.h"

enum { FRAME_WIDTH = 260, FRAME_HEIGHT = 40, FRAME_COUNT = 17, PALETTE_SIZE = 16 };

// Palette index of the background. It is entry 0 and magenta, because the transparent
// animation control takes the colour of a frame's first pixel as the transparent one.
enum { BACKGROUND = 0 };

// The animation's 16 colours as 0x00RRGGBB, entry 0 the magenta background.
extern const uint32_t kFileCopyPalette[PALETTE_SIZE];

// Draws frame index (0 to FRAME_COUNT-1) into pixels (FRAME_WIDTH x FRAME_HEIGHT palette
// indices, rows top-down): a folder at each end and a sheet of paper that leaves the left
// folder in frame 0, flies in an arc and enters the right folder in the last frame.
void DrawFileCopyFrame(int index, unsigned char *pixels);

// The whole animation: every frame drawn and run-length coded as a complete picture (no
// frame depends on another), 260 x 40, 16 colours, 100000 microseconds per frame.
Rle8Video FileCopyAnimation();
