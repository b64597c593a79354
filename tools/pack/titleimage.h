// titleimage.h -- title pictures for the packer: PNG, BMP and RCT read into pixels, RCT and PNG
// written from them.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

enum { TITLE_IMAGE_SIDE = 256 };  // the Main window shows the title image at 256 x 256

// A picture as packed rows of width * 3 bytes, each pixel blue, green, red, top row first.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<unsigned char> bgr;
};

// Kinds of picture file, told by their first bytes.
enum PictureKind { PICTURE_UNKNOWN, PICTURE_PNG, PICTURE_BMP, PICTURE_RCT };

// What the first bytes of a file say it is.
PictureKind DetectPicture(const std::string &bytes);

// Reads a PNG, BMP or RCT picture held in memory (transparency is laid on black). Returns 0,
// or -1 with a message in *error (an unknown kind, a damaged or unsupported file, a size of 0
// or over 16384 pixels a side).
int DecodePicture(const std::string &bytes, Picture *picture, std::string *error);

// Reads a BMP file held in memory: 1, 4, 8, 24 and 32 bits per pixel, uncompressed (or 16
// and 32 bits with the usual bit fields), bottom-up or top-down. Returns 0, or -1 with a
// message in *error.
int DecodeBmp(const std::string &bytes, Picture *picture, std::string *error);

// Reads a PNG file held in memory, any colour type. Returns 0, or -1 with a message.
// (libpng on Linux, the Windows Imaging Component on Windows.)
int DecodePng(const std::string &bytes, Picture *picture, std::string *error);

// Writes a 24-bit PNG file into *bytes. Returns 0, or -1 with a message.
int EncodePng(const Picture &picture, std::string *bytes, std::string *error);

// Encodes an RCT file of the variant (an RctVariant) with the name stored by the "01"
// variants (may be empty). Always the same bytes for the same picture. Returns 0, or -1 with
// a message.
int EncodeRct(const Picture &picture, int variant, const std::string &name, std::string *bytes,
              std::string *error);

// Parses a variant name ("TC00", "TS00", "TC01", "TS01"); -1 for any other text.
int ParseRctVariant(const std::string &text);
