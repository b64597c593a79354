// demo_title.h -- the procedurally drawn title picture of the demonstration package.
#pragma once

#define DEMO_TITLE_SIZE 256 // the picture is square

// Draws the picture into DEMO_TITLE_SIZE rows of DEMO_TITLE_SIZE pixels (blue, green, red),
// packed: the buffer holds DEMO_TITLE_SIZE * DEMO_TITLE_SIZE * 3 bytes. Always the same.
void DrawDemoTitle(unsigned char *bgr);
