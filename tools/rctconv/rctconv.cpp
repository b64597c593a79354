// rctconv.cpp -- command-line converter between PNG and RCT images, and the demo title maker.
#include "tools/rctconv/demo_title.h"
#include "ui/rct.h"

#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// These are the exit statuses that kUsage lists.
#define EXIT_DONE 0
#define EXIT_FAILED 1
#define EXIT_USAGE 2

// An RCT file is read whole; a title image is far smaller than this.
#define MAX_RCT_FILE (256u << 20)

// The help text goes to stdout for --help, and to stderr after a usage problem.
static const char kUsage[] =
    "usage: rctconv encode [--variant TC00|TS00|TC01|TS01] [--name TEXT] IN.png OUT.rct\n"
    "       rctconv decode IN.rct OUT.png\n"
    "       rctconv demo OUT.rct\n"
    "       rctconv --help\n"
    "\n"
    "encode  converts a PNG picture (any colour type; transparency is laid on black) into an\n"
    "        RCT image, \"TC00\" unless --variant says otherwise; --name is stored by the\n"
    "        \"01\" variants.\n"
    "decode  converts an RCT image into a 24-bit PNG picture.\n"
    "demo    writes the demonstration title picture (256 x 256) as a \"TC00\" RCT image.\n"
    "\n"
    "Exit status: 0 done, 1 the conversion failed, 2 wrong usage.\n";

// Gives a message for each codec result. A value not listed in the switch gives "unknown error".
static const char *ResultText(RctResult result)
{
    switch (result) {
    case RCT_OK: return "no error";
    case RCT_ERR_MAGIC: return "not an RCT image (unknown magic)";
    case RCT_ERR_TRUNCATED: return "file ends inside its header, name or data";
    case RCT_ERR_SIZE: return "width or height is 0, or the image is too large";
    case RCT_ERR_TS_SHORT: return "scrambled data too short for its trailer";
    case RCT_ERR_TRAILER: return "scrambled data do not end in 'T', 'S'";
    case RCT_ERR_DATA_END: return "pixel stream ends before the image is complete";
    case RCT_ERR_RUN_PAST_END: return "a run passes the end of the image";
    case RCT_ERR_REF_BEFORE: return "a copy refers to a place before the first pixel";
    case RCT_ERR_REF_AHEAD: return "a copy refers to a pixel not yet written";
    case RCT_ERR_BUFFER: return "output buffer too small";
    }
    return "unknown error";
}

// Prints the problem and then the full usage to stderr. It returns status 2, so main can return
// its result directly.
static int Usage(const char *problem)
{
    fprintf(stderr, "rctconv: %s\n%s", problem, kUsage);
    return EXIT_USAGE;
}

// kNames is indexed by the variant value, so it must keep RctVariant's order. Any other text
// returns -1, which main reports as "unknown variant".
static int ParseVariant(const char *text)
{
    static const char *const kNames[] = {"TC00", "TS00", "TC01", "TS01"};
    for (int v = RCT_TC00; v <= RCT_TS01; v++)
        if (strcmp(text, kNames[v]) == 0)
            return v;
    return -1;
}

// Encodes into a buffer of RctEncodeBound bytes and writes only the encoded length. A failed write
// or close removes the partial output file.
static int WriteRct(const char *path, const std::vector<unsigned char> &pixels, uint32_t width,
                    uint32_t height, int variant, const char *name)
{
    uint64_t bound = RctEncodeBound(width, height, name ? strlen(name) : 0);
    // A zero bound marks a size the codec refuses. A bound above SIZE_MAX could not be held in a
    // vector here.
    if (bound == 0 || bound > SIZE_MAX) {
        fprintf(stderr, "rctconv: %s\n", ResultText(RCT_ERR_SIZE));
        return EXIT_FAILED;
    }
    std::vector<unsigned char> file((size_t)bound);
    size_t size = 0;
    RctResult result = EncodeRctImage(pixels.data(), width, height, variant, name, file.data(),
                                      file.size(), &size);
    if (result != RCT_OK) {
        fprintf(stderr, "rctconv: cannot encode: %s\n", ResultText(result));
        return EXIT_FAILED;
    }
    FILE *out = fopen(path, "wb");
    if (!out) {
        fprintf(stderr, "rctconv: cannot create %s: %s\n", path, strerror(errno));
        return EXIT_FAILED;
    }
    int ok = fwrite(file.data(), 1, size, out) == size;
    // The result of fclose counts too, because data still buffered is only written out when the
    // file is closed.
    ok = (fclose(out) == 0) && ok;
    if (!ok) {
        fprintf(stderr, "rctconv: cannot write %s\n", path);
        remove(path);
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

// Uses libpng's simplified API. The header is read first, so an unacceptable size is refused
// before the pixels are read, which are then converted to BGR.
static int Encode(const char *in, const char *out, int variant, const char *name)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, in)) {
        fprintf(stderr, "rctconv: cannot read %s: %s\n", in, image.message);
        return EXIT_FAILED;
    }
    if (RctEncodeBound(image.width, image.height, 0) == 0) {
        fprintf(stderr, "rctconv: %s: %s\n", in, ResultText(RCT_ERR_SIZE));
        png_image_free(&image);
        return EXIT_FAILED;
    }
    // Asking for BGR without alpha makes libpng compose transparent pixels over the background
    // passed to finish_read, here black.
    image.format = PNG_FORMAT_BGR;
    // With the format just set, PNG_IMAGE_SIZE gives width * height * 3 bytes with no row padding.
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    const png_color black = {0, 0, 0};
    // A row stride of 0 means packed rows of width * 3 bytes.
    if (!png_image_finish_read(&image, &black, pixels.data(), 0, NULL)) {
        fprintf(stderr, "rctconv: cannot read %s: %s\n", in, image.message);
        return EXIT_FAILED;
    }
    return WriteRct(out, pixels, image.width, image.height, variant, name);
}

// Reads the file in 64 KiB chunks. Returns 1 with the bytes appended, or 0 after printing why.
static int ReadWhole(const char *path, std::vector<unsigned char> *bytes)
{
    FILE *in = fopen(path, "rb");
    if (!in) {
        fprintf(stderr, "rctconv: cannot open %s: %s\n", path, strerror(errno));
        return 0;
    }
    unsigned char chunk[65536];
    size_t got;
    // Appending stops once more than MAX_RCT_FILE bytes are held, so at most one chunk beyond the
    // limit is kept. The check below then rejects the file.
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0 && bytes->size() <= MAX_RCT_FILE)
        bytes->insert(bytes->end(), chunk, chunk + got);
    int failed = ferror(in);
    fclose(in);
    if (failed || bytes->size() > MAX_RCT_FILE) {
        fprintf(stderr, "rctconv: cannot read %s%s\n", path, failed ? "" : ": file too large");
        return 0;
    }
    return 1;
}

// The header is parsed first to size the pixel buffer. The pixels are decoded into it and written
// out as a 24-bit BGR PNG.
static int Decode(const char *in, const char *out)
{
    std::vector<unsigned char> file;
    if (!ReadWhole(in, &file))
        return EXIT_FAILED;
    RctHeader header;
    size_t dataOffset;
    RctResult result = ParseRctFile(file.data(), file.size(), &header, &dataOffset);
    std::vector<unsigned char> pixels;
    if (result == RCT_OK) {
        pixels.resize((size_t)header.width * header.height * 3);
        result = DecodeRctFile(file.data(), file.size(), &header, pixels.data(), pixels.size());
    }
    if (result != RCT_OK) {
        fprintf(stderr, "rctconv: %s: %s\n", in, ResultText(result));
        return EXIT_FAILED;
    }

    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = header.width;
    image.height = header.height;
    image.format = PNG_FORMAT_BGR;
    // Stride 0 means packed rows. If the write fails, the partial output file is removed.
    if (!png_image_write_to_file(&image, out, 0, pixels.data(), 0, NULL)) {
        fprintf(stderr, "rctconv: cannot write %s: %s\n", out, image.message);
        remove(out);
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}

// DrawDemoTitle fills a square of DEMO_TITLE_SIZE x DEMO_TITLE_SIZE BGR pixels, which is stored as
// TC00 with no name.
static int Demo(const char *out)
{
    std::vector<unsigned char> pixels(DEMO_TITLE_SIZE * DEMO_TITLE_SIZE * 3);
    DrawDemoTitle(pixels.data());
    return WriteRct(out, pixels, DEMO_TITLE_SIZE, DEMO_TITLE_SIZE, RCT_TC00, NULL);
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage("no command given");
    std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        fputs(kUsage, stdout);
        return EXIT_DONE;
    }
    if (command == "encode") {
        int variant = RCT_TC00;
        const char *name = NULL;
        int i = 2;
        // Options come in pairs before the file names, and the first argument not starting with
        // "--" ends them. "encode --variant TS01 a.png b.rct" leaves i at 4, pointing at a.png. A
        // repeated option overrides the earlier one.
        for (; i < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
            if (i + 1 >= argc)
                return Usage("option without a value");
            if (strcmp(argv[i], "--variant") == 0) {
                variant = ParseVariant(argv[i + 1]);
                if (variant < 0)
                    return Usage("unknown variant");
            } else if (strcmp(argv[i], "--name") == 0) {
                name = argv[i + 1];
                // Names over 65535 bytes are refused as a usage error before any file is read.
                if (strlen(name) > 0xFFFF)
                    return Usage("name longer than 65535 bytes");
            } else {
                return Usage("unknown option");
            }
        }
        if (argc - i != 2)
            return Usage("encode takes IN.png OUT.rct");
        return Encode(argv[i], argv[i + 1], variant, name);
    }
    if (command == "decode") {
        if (argc != 4)
            return Usage("decode takes IN.rct OUT.png");
        return Decode(argv[2], argv[3]);
    }
    if (command == "demo") {
        if (argc != 3)
            return Usage("demo takes OUT.rct");
        return Demo(argv[2]);
    }
    return Usage("unknown command");
}
