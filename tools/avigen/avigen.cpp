// avigen.cpp -- writes the progress window's file-copy animation, checks it, shows it as a PNG.
#include <png.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "tools/avigen/avifile.h"
#include "tools/avigen/frames.h"
#include "tools/avigen/rle8.h"

typedef std::vector<unsigned char> Bytes;

// Reads the file and decodes every frame, which must set every pixel to a palette entry:
// each frame is a complete picture. Returns null, or the fault.
static const char *CheckAnimation(const Bytes &file, Rle8Video *video, std::vector<Bytes> *pictures)
{
    const char *fault = ReadRle8Avi(file.data(), file.size(), video);
    if (fault)
        return fault;
    pictures->clear();
    for (const Bytes &frame : video->frames) {
        // 0xFF marks pixels the frame leaves unset; the palette never reaches it.
        Bytes picture((size_t)video->width * video->height, 0xFF);
        // DecodeRle8 writes only the pixels the stream covers, so any pixel it skips keeps the
        // 0xFF fill and is caught by the palette check below.
        fault = DecodeRle8(frame.data(), frame.size(), video->width, video->height, picture.data());
        if (fault)
            return fault;
        // Testing each index against the palette size rejects both pixels left at 0xFF and indices
        // past the last palette entry, so every frame must paint the whole picture.
        for (unsigned char index : picture)
            if (index >= video->palette.size())
                return "a frame leaves pixels unset or outside the palette";
        pictures->push_back(picture);
    }
    return NULL;
}

static int ReadFile(const char *name, Bytes *data)
{
    FILE *f = fopen(name, "rb");
    if (!f)
        return -1;
    unsigned char block[65536];
    size_t n;
    // The file is read in 64 KiB blocks appended to data until fread returns 0; ferror then tells
    // a read failure from the end of the file.
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        data->insert(data->end(), block, block + n);
    int failed = ferror(f);
    fclose(f);
    return failed ? -1 : 0;
}

static int WriteFile(const char *name, const Bytes &data)
{
    FILE *f = fopen(name, "wb");
    if (!f)
        return -1;
    size_t written = fwrite(data.data(), 1, data.size(), f);
    // The fclose result counts too, since buffered bytes can still fail to reach the file when it
    // is closed.
    return (fclose(f) == 0 && written == data.size()) ? 0 : -1;
}

// Stacks the frames top to bottom, two grey rows between them, as an RGB PNG.
static int WritePngStrip(const char *name, const Rle8Video &video, const std::vector<Bytes> &pictures)
{
    const int gap = 2, width = video.width;
    // Each picture takes its height plus the gap, less one trailing gap: 17 frames of 40 rows give
    // 17 * 42 - 2 = 712 rows.
    const int height = (int)pictures.size() * (video.height + gap) - gap;
    // Every byte starts as 0x80, so the gap rows that no picture covers stay grey.
    Bytes rgb((size_t)width * height * 3, 0x80);
    for (size_t i = 0; i < pictures.size(); i++)
        for (int y = 0; y < video.height; y++)
            for (int x = 0; x < width; x++) {
                // The palette entry is 0x00RRGGBB; the shifts below split it into the R, G and B
                // bytes that an RGB row holds.
                uint32_t c = video.palette[pictures[i][(size_t)y * width + x]];
                // Picture i begins at row i * (height + gap) of the strip, and each pixel takes 3
                // bytes.
                unsigned char *p = &rgb[(((size_t)i * (video.height + gap) + y) * width + x) * 3];
                p[0] = (unsigned char)(c >> 16);
                p[1] = (unsigned char)(c >> 8);
                p[2] = (unsigned char)c;
            }
    // png_write_image takes one pointer per row, so each points into the rgb buffer at width * 3
    // bytes apart.
    std::vector<png_bytep> rows((size_t)height);
    for (int y = 0; y < height; y++)
        rows[(size_t)y] = &rgb[(size_t)y * width * 3];

    FILE *f = fopen(name, "wb");
    if (!f)
        return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    // A null info also covers a failed png_create_write_struct; after setjmp, any libpng error
    // jumps back here, and the structures and the file are released.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return -1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0 ? 0 : -1;
}

static void PrintSummary(const char *name, const Bytes &file, const Rle8Video &video)
{
    size_t largest = 0;
    for (const Bytes &frame : video.frames)
        largest = frame.size() > largest ? frame.size() : largest;
    printf("%s: %zu bytes, %d x %d, %zu frames of %u us, %zu colours, largest frame %zu bytes\n", name,
           file.size(), video.width, video.height, video.frames.size(), video.microSecPerFrame,
           video.palette.size(), largest);
}

static int Usage()
{
    fprintf(stderr,
            "usage: avigen OUT.avi           write the file-copy animation\n"
            "       avigen --check IN.avi    parse the file and decode every frame\n"
            "       avigen --png IN.avi OUT.png  draw its frames as a strip\n");
    // Exit code 2 marks wrong usage, apart from 1 for a failed read, check or write.
    return 2;
}

int main(int argc, char **argv)
{
    Bytes file;
    Rle8Video video;
    std::vector<Bytes> pictures;
    // A single argument that does not start with "--" names the output file, so the animation is
    // built rather than read.
    if (argc == 2 && strncmp(argv[1], "--", 2) != 0) {
        file = WriteRle8Avi(FileCopyAnimation());
        // The file is checked before it is written: a broken one is never left behind.
        const char *fault = CheckAnimation(file, &video, &pictures);
        if (fault) {
            fprintf(stderr, "avigen: built a broken animation: %s\n", fault);
            return 1;
        }
        if (WriteFile(argv[1], file) != 0) {
            fprintf(stderr, "avigen: cannot write %s\n", argv[1]);
            // A failed write may leave a partial file, which is removed.
            remove(argv[1]);
            return 1;
        }
        PrintSummary(argv[1], file, video);
        return 0;
    }
    // Each mode is matched to its exact argument count, so argv[2] and, for --png, argv[3] exist
    // below.
    bool check = argc == 3 && strcmp(argv[1], "--check") == 0;
    bool png = argc == 4 && strcmp(argv[1], "--png") == 0;
    if (!check && !png)
        return Usage();
    if (ReadFile(argv[2], &file) != 0) {
        fprintf(stderr, "avigen: cannot read %s\n", argv[2]);
        return 1;
    }
    const char *fault = CheckAnimation(file, &video, &pictures);
    if (fault) {
        fprintf(stderr, "avigen: %s: %s\n", argv[2], fault);
        return 1;
    }
    // --check stops after the decode; --png also draws the decoded pictures.
    if (png && WritePngStrip(argv[3], video, pictures) != 0) {
        fprintf(stderr, "avigen: cannot write %s\n", argv[3]);
        return 1;
    }
    PrintSummary(argv[2], file, video);
    return 0;
}
