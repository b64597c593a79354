// seeds.cpp -- writes the fuzz targets' seed inputs, made with the program's own writers.
//
// fuzz_seeds DIR writes DIR/<target>/<name> for every target. Exit codes: 0 done, 1 failed.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "payload/archive.h"
#include "payload/journal.h"
#include "tools/pack/delta_encode.h"
#include "ui/rct.h"

// Output root taken from argv[1]; every seed path is built as g_root/target/name, so it must be
// set before any generator runs.
static std::string g_root;
// Sticky success flag: each write and each writer call is ANDed into it, and nothing sets it back
// to true. The call always comes before "&& g_ok", so later seeds are still written after an
// earlier failure. main turns a false flag into exit code 1.
static bool g_ok = true;

// The target folder is made on every call, and mkdir's result is ignored, so an existing folder is
// fine. A real failure shows up when fopen returns null.
static void Put(const char *target, const char *name, const std::string &bytes)
{
    std::string folder = g_root + "/" + target;
    mkdir(folder.c_str(), 0755);
    FILE *f = fopen((folder + "/" + name).c_str(), "wb");
    // Short-circuit order: fwrite runs only when fopen succeeded. A null file or a short write
    // clears g_ok.
    g_ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && g_ok;
    // Only an opened file is closed. A failing fclose, such as an error while flushing, also
    // clears g_ok.
    if (f)
        g_ok = fclose(f) == 0 && g_ok;
}

// ---- archives ------------------------------------------------------------------------------

struct Item {
    std::string name;  // ends in '\\' for a folder
    std::string data;
};

// Builds an archive image in a temporary file: the stub bytes, each entry in the given order, the
// end marker, then a trailer given the stub's length. The whole file is then read back into a
// string. Writer errors clear g_ok, and the image is returned anyway.
static std::string Archive(const std::string &stub, const std::vector<Item> &items)
{
    FILE *f = tmpfile();
    fwrite(stub.data(), 1, stub.size(), f);
    for (const Item &item : items) {
        // A name ending in a backslash becomes a folder entry and its data is ignored. The
        // emptiness test keeps back() from running on an empty name.
        if (!item.name.empty() && item.name.back() == '\\') {
            g_ok = WriteFolderEntry(f, item.name.c_str()) == 0 && g_ok;
            continue;
        }
        // compressBound gives the worst-case size. compress2 at level 9 shrinks size to the bytes
        // it produced, so the entry records both the unpacked length and the packed length.
        uLongf size = compressBound((uLong)item.data.size());
        std::vector<unsigned char> packed(size);
        compress2(packed.data(), &size, (const Bytef *)item.data.data(), (uLong)item.data.size(), 9);
        g_ok = WriteFileEntry(f, item.name.c_str(), (uint32_t)item.data.size(), 0x01BF53EB256D4000ull,
                              packed.data(), (uint32_t)size) == 0 && g_ok;
    }
    // The end marker and trailer follow the last entry, so an empty item list still yields stub +
    // marker + trailer (the "empty" seed).
    WriteEndMarker(f);
    WriteTrailer(f, (uint32_t)stub.size());
    // Writes only went forward from offset 0, so ftell here is the image length. rewind must come
    // before fread or nothing would be read.
    std::string image((size_t)ftell(f), '\0');
    rewind(f);
    g_ok = fread(&image[0], 1, image.size(), f) == image.size() && g_ok;
    fclose(f);
    return image;
}

// A patch: a delta entry and its fallback, the whole file.
static std::string PatchArchive(void)
{
    // The target keeps base[0,2000), inserts "changed", then skips 100 base bytes and keeps
    // base[2100,5000): 2000 + 7 + 2900 = 4907 bytes.
    std::string base(5000, 'o'), target = base.substr(0, 2000) + "changed" + base.substr(2100);
    std::string delta = EncodeDelta((const unsigned char *)base.data(), base.size(),
                                    (const unsigned char *)target.data(), target.size(), 1, NULL);
    // The header is zeroed so unset fields are 0. baseSize is 5000, and adler is the Adler-32 of
    // the 4907-byte target, seeded with zlib's initial value adler32(0, Z_NULL, 0).
    ArchiveEntry patch;
    memset(&patch, 0, sizeof patch);
    patch.kind = ENTRY_DELTA;
    patch.baseSize = (uint32_t)base.size();
    patch.adler = (uint32_t)adler32(adler32(0L, Z_NULL, 0), (const Bytef *)target.data(), (uInt)target.size());
    FILE *f = tmpfile();
    fwrite("MZ", 1, 2, f);
    // Two entries share the name big.pak and the same header. Only kind changes: first the
    // compressed delta as ENTRY_DELTA, then the compressed whole target as ENTRY_FALLBACK. Both
    // record 4907 as the unpacked size.
    for (int kind : {ENTRY_DELTA, ENTRY_FALLBACK}) {
        const std::string &data = kind == ENTRY_DELTA ? delta : target;
        uLongf size = compressBound((uLong)data.size());
        std::vector<unsigned char> packed(size);
        compress2(packed.data(), &size, (const Bytef *)data.data(), (uLong)data.size(), 9);
        patch.kind = (uint32_t)kind;
        g_ok = WritePatchEntry(f, "big.pak", (uint32_t)target.size(), 0x01BF53EB256D4000ull, &patch, packed.data(),
                               (uint32_t)size) == 0 && g_ok;
    }
    WriteEndMarker(f);
    // The trailer gets 2, the length of the "MZ" stub written above.
    WriteTrailer(f, 2);
    std::string image((size_t)ftell(f), '\0');
    rewind(f);
    g_ok = fread(&image[0], 1, image.size(), f) == image.size() && g_ok;
    fclose(f);
    return image;
}

// Stores v little-endian at s[at..at+3]. For example, 0x80 becomes 80 00 00 00. The caller must
// keep at + 4 within s.
static void Le32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = (char)(v >> (8 * i));
}

static void ArchiveSeeds(void)
{
    const std::string env = "TITLEBAR\tGame\r\nREG_GLOBAL\tMaker\r\n[EOF]\r\n";
    Put("archive", "empty", Archive("MZ", {}));
    // A 64-byte stub, with each folder entry placed before the files inside it. The last name's
    // second byte has the same value as a backslash, but the name ends in "t", so it is still a
    // file entry.
    Put("archive", "package", Archive(std::string(64, 'X'), {{"install.env", env},
                                                              {"readme.txt", "read me\r\n"},
                                                              {"data\\", ""},
                                                              {"data\\sub\\", ""},
                                                              {"data\\a.bin", "\x01\x02\x03 data"},
                                                              {"data\\sub\\\x83\x5c.dat", "trail byte 5C"}}));
    // One stream that fills several 128 KiB output blocks from a few hundred input bytes.
    Put("archive", "blocks", Archive("MZ", {{"big.dat", std::string(300000, 'b')}}));

    // A signed image: the PE security directory points at a table that ends the file.
    std::string stub(512, '\0');
    stub[0] = 'M';
    stub[1] = 'Z';
    // The PE header offset goes at 0x3C, so a reader looks for the "PE\0\0" signature at 0x80.
    Le32(stub, 0x3C, 0x80);
    memcpy(&stub[0x80], "PE\0\0", 4);
    // The optional header starts after the 4-byte signature and 20-byte file header. 0x010B,
    // little-endian here, is the PE32 magic.
    stub[0x80 + 24] = 0x0B;
    stub[0x80 + 25] = 0x01;
    std::string signedImage = Archive(stub, {{"a.txt", "signed"}});
    // PE32 data directories start 96 bytes into the optional header, and the security entry is the
    // fifth, 8 bytes each (4 × 8 = 32). Its offset is set to the image length, so the table starts
    // right at the old end of the file.
    Le32(signedImage, 0x80 + 24 + 96 + 32, (uint32_t)signedImage.size());
    // Security table size of 16, matching the 16 'C' bytes appended below.
    Le32(signedImage, 0x80 + 24 + 96 + 36, 16);
    Put("archive", "signed", signedImage + std::string(16, 'C'));
    Put("archive", "patch", PatchArchive());
}

// ---- deltas -------------------------------------------------------------------------------

// The fuzz input of a delta: base length and target size (u16 each), the base, the delta.
static void DeltaSeed(const char *name, const std::string &base, const std::string &target)
{
    // The encoder's last two arguments are the same as in PatchArchive.
    std::string delta = EncodeDelta((const unsigned char *)base.data(), base.size(),
                                    (const unsigned char *)target.data(), target.size(), 1, NULL);
    // Four-byte header: base length then target size, each u16 little-endian. For example, 3000 =
    // 0x0BB8 is stored as B8 0B. Sizes above 65535 would lose their high bits; the largest here is
    // 3000.
    std::string input(4, '\0');
    input[0] = (char)base.size();
    input[1] = (char)(base.size() >> 8);
    input[2] = (char)target.size();
    input[3] = (char)(target.size() >> 8);
    Put("delta", name, input + base + delta);
}

static void DeltaSeeds(void)
{
    std::string base;
    // Byte i is i*7 mod 251, so the content repeats every 251 bytes and the encoder finds matches
    // both within and across the base.
    for (int i = 0; i < 3000; i++)
        base += (char)(i * 7 % 251);
    // Keeps base[0,500), inserts 14 bytes, takes base[900,2400), repeats base[100,400) out of
    // order, then base[2400,3000). That is 500 + 14 + 1500 + 300 + 600 = 2914 bytes.
    std::string edited = base.substr(0, 500) + "inserted bytes" + base.substr(900, 1500) + base.substr(100, 300) +
                         base.substr(2400);
    DeltaSeed("edited", base, edited);
    DeltaSeed("same", base, base);
    // Empty base, so the whole target must come from added bytes. The next line gives the opposite
    // case, an empty target.
    DeltaSeed("new", "", "all of it added");
    DeltaSeed("empty", base, "");
    // A copy that runs from the base into its own output, as RFC 3284 allows.
    std::string sizes("\x0a\x00\x04\x00", 4);
    std::string delta("\xD6\xC3\xC4\x00\x00\x01\x0a\x00\x07\x04\x00\x00\x01\x01\x14\x08", 16);
    Put("delta", "overlap", sizes + "0123456789" + delta);
}

// ---- RCT images ----------------------------------------------------------------------------

static void RctSeeds(void)
{
    // The loop below indexes this by the variant value, so the names match only while RCT_TC00
    // through RCT_TS01 are 0 to 3 in this order.
    static const char *kNames[] = {"tc00", "ts00", "tc01", "ts01"};
    struct Size {
        uint32_t width, height;
    } sizes[] = {{1, 1}, {4, 3}, {16, 9}};
    for (const Size &s : sizes) {
        // Three bytes per pixel, for example 16 × 9 × 3 = 432 bytes.
        std::vector<unsigned char> pixels(s.width * s.height * 3);
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = (unsigned char)(i % 9 < 6 ? 0x40 : i * 37);  // runs and repeats
        for (int variant = RCT_TC00; variant <= RCT_TS01; variant++) {
            // The third argument is 5, and the title passed to the encoder is the five-character
            // "title".
            std::vector<unsigned char> file((size_t)RctEncodeBound(s.width, s.height, 5));
            size_t written = 0;
            // On failure g_ok is cleared and written may stay 0, giving an empty seed file.
            g_ok = EncodeRctImage(pixels.data(), s.width, s.height, variant, "title", file.data(), file.size(),
                                  &written) == RCT_OK && g_ok;
            char name[32];
            // For example "ts00-4x3".
            snprintf(name, sizeof name, "%s-%ux%u", kNames[variant], s.width, s.height);
            Put("rct", name, std::string(file.begin(), file.begin() + written));
        }
    }
}

// ---- text ----------------------------------------------------------------------------------

static void TextSeeds(void)
{
    // Covers a comment line, tab-separated keys and values with "|" inside values, negative and
    // key-only lines, two-byte characters, [EOF], and sections each closed by a "-" line, one with
    // trailing text after the tab.
    Put("environment", "package",
        "// update to 1.1\r\n"
        "TITLEBAR\tGame|Title\r\n"
        "REG_GLOBAL\tMaker\r\nREG_LOCAL\tGame\r\n"
        "CHKREGVER\t100\r\nCHKREGVERHIGH\t-7\r\n"
        "KEY_ONLY\r\n"
        "\x83\x5c\x83\x7c\tvalue|with|\x83|bars\r\n"
        "[EOF]\r\n"
        "[delfiles]\r\n-\r\n[delfiles_user]\r\nsave\\*.tmp\r\n-\r\n"
        "[ini]\r\nInstallPath=REP_INSTALL\r\n; comment\r\n-\r\n"
        "[reg]\r\n\"Version\"=\"110\"\r\n-\r\n"
        "[delfiles_afterinst]\r\ninstall.env   \r\n-\t// end\r\n");
    // A lone CR, a CR CR LF pair, a control byte in a value, and a 0x1A byte before a section.
    Put("environment", "lone-cr-and-ctrl-z", "A\tb\rc\r\r\nB\t\x01x\r\n\x1a[ini]\r\nafter\r\n");
    // Bare LF endings, and a final [reg] section with no closing "-" line.
    Put("environment", "open-section", "[EOF]\n[ini]\na=b\n[reg]\n");

    // The line, then more strings after NUL bytes. The string is built with '\0' appends because a
    // C literal would end at the first NUL.
    Put("linesyntax", "ini", std::string("InstallPath=REP_INSTALL\\data") + '\0' + "C:\\Game" + '\0' + "E:\\");
    Put("linesyntax", "reg", std::string("\"Path\"=\"REP_INSTALL\\\\save\"") + '\0' + "C:\\Game");
    Put("linesyntax", "cdrom", std::string("a=REP_CDROMDRIVE;REP_INSTALL") + '\0' + "C:\\\x83\x5c" + '\0' + "D:\\");
    // The middle string is empty, so two NULs sit side by side.
    Put("linesyntax", "reg-cdrom", std::string("\"\x83\x5c\"=\"REP_CDROMDRIVE\\\\x\"") + '\0' + "" + '\0' + "F:\\");
    // No NUL at all, only the line itself.
    Put("linesyntax", "no-separator", "@=\"default\"");

    // Each record is a kind letter and tab-separated fields. The B record carries six fields after
    // its path.
    Put("journal", "update",
        "T\tC:\\Game\\~upd-part.tmp\r\nN\tC:\\Game\\install.env\r\nD\tC:\\Game\\data\r\n"
        "R\tC:\\Game\\game.exe\tC:\\Game\\~update-backup\\1.old\r\n"
        "B\tC:\\Game\\a.dat\tC:\\Game\\~update-backup\\0\\b5.old\tC:\\Game\\~update-backup\\bytes.old\t"
        "0000000000000000\t0000000000000010\t01d0c1a2b3c4d5e6\t00000000\r\n");
    Put("journal", "kept", "F\tC:\\Game\t01d0c1a2b3c4d5e6\r\nN\tC:\\Game\\a.dat\r\nK\tC:\\Game\r\n");
    // The last record stops mid-path with no line ending.
    Put("journal", "cut", "R\tC:\\Game\\a.dat\tC:\\Game\\~update-backup\\1.old\r\nT\tC:\\Ga");
    // An unknown kind, an R with one path, an N with an empty path, a bare LF ending, and a T with
    // an extra field.
    Put("journal", "malformed", "X\tC:\\a\r\nR\tC:\\b\r\nN\t\r\nN\tC:\\\x83\x5c\nT\tC:\\c\td\r\n");

    // The arguments, then after a NUL the whole command line as UTF-16LE.
    Put("cmdline", "switches", "/S /NODESKTOP \"/LOG=C:\\my logs\\u.log\" /D=C:\\Games\\My Game");
    Put("cmdline", "folder-then-switch", "/PASSIVE /D=C:\\\x83\x5c\x83\x74\x83\x67 \x95\x5c /LOG=d.log /NODESKTOP");
    Put("cmdline", "quoted-folder", "/D=\"C:\\a b\" \"/D=C:\\c\" /s /?");
    Put("cmdline", "bad", "/S /D=C:\\a/LOG=C:\\x /PASSIVE /X \"unclosed");
    std::string wide;
    // Each ASCII character followed by a zero byte is its UTF-16LE form.
    for (char c : std::string("\"C:\\u u.exe\" /S"))
        wide += std::string(1, c) + '\0';
    // Only this cmdline seed has the NUL and wide part; the ones above are arguments only.
    Put("cmdline", "program-name", std::string("/S") + '\0' + wide);
}

// ---- recovery: a journal, a NUL, the keep folder's files ------------------------------------

static std::string Lines(const std::vector<std::vector<const char *>> &lines)
{
    // Each inner list is a kind (first character of its first string), a path and an optional
    // third field, formatted with FormatJournalLine. A line that fails (n ≤ 0) clears g_ok and is
    // left out.
    std::string text;
    for (const auto &l : lines) {
        char line[600];
        int n = FormatJournalLine(line, sizeof line, l[0][0], l[1], l.size() > 2 ? l[2] : NULL);
        g_ok = n > 0 && g_ok;
        if (n > 0)
            text.append(line, (size_t)n);
    }
    return text;
}

static void RecoverySeeds(void)
{
    const char *t = "01d4fffffffffc17";
    const std::string nul(1, '\0');
    // The journal is followed by a NUL and then the keep folder's files, one relative name per
    // line.
    std::string cut = Lines({{"F", "C:\\Game", t},
                             {"R", "C:\\Game\\a.dat", "C:\\Game\\~update-backup\\0\\1.old"},
                             {"F", "C:\\Game\\data", t},
                             {"D", "C:\\Game\\data\\new2"},
                             {"N", "C:\\Game\\data\\new2\\n.dat"},
                             {"R", "C:\\Game\\data\\b.dat", "C:\\Game\\~update-backup\\0\\2.old"}});
    // Both backups named by the R lines are present.
    Put("recovery", "interrupted", cut + nul + "0\\1.old\n0\\2.old\n");
    // The second R line's copy is absent, and a line starting with '!' is listed instead.
    Put("recovery", "held", cut + nul + "0\\1.old\n!a.dat\n");
    // The same journal plus a K line for C:\Game.
    Put("recovery", "kept", cut + Lines({{"K", "C:\\Game"}}) + nul + "0\\1.old\n0\\2.old\n");
    // Keep-folder files that no journal line names.
    Put("recovery", "copies-without-lines", Lines({{"F", "C:\\Game", t}}) + nul + "0\\1.old\n3\\9.old\nold.old\n");
    // Files written over in place, their old bytes in a backup file (its content, as every
    // keep-folder file's here, is its own name): one whole, one cut short, one outside.
    const char backup[] = "bytes1.old";
    // 8 and 16 hex digits plus the terminating NUL.
    char crc[9], size[17];
    // CRC-32 and length of the 10 bytes of "bytes1.old" (sizeof counts its NUL, hence the - 1).
    // Those bytes are also the backup's content.
    FormatJournalHex(crc, crc32(0, (const unsigned char *)backup, sizeof backup - 1), 8);
    FormatJournalHex(size, sizeof backup - 1, 16);
    std::string old;
    for (const char *path : {"C:\\Game\\a.dat", "C:\\Game\\data\\b.dat", "C:\\Game2\\a.dat"}) {
        const char *fields[7] = {path, "C:\\Game\\~update-backup\\bytes1.old", "0000000000000000",
                                 strcmp(path, "C:\\Game\\data\\b.dat") ? size : "0000000000000040", t, "00000002", crc};
        char line[600];
        int n = FormatJournalFields(line, sizeof line, JOURNAL_OLD_BYTES, fields, 7);
        g_ok = n > 0 && g_ok;
        // A failed line appends nothing.
        old.append(line, n > 0 ? (size_t)n : 0);
    }
    Put("recovery", "old-bytes", Lines({{"F", "C:\\Game", t}}) + old + nul + "bytes1.old\n");
    // Files planned to be written over in place by this version: one moved aside after all (its
    // kept copy there), one whose record is not whole, one outside.
    std::string backed;
    for (const char *path : {"C:\\Game\\a.dat", "C:\\Game\\data\\b.dat", "C:\\Game2\\a.dat"}) {
        // Only a.dat points at b1.old, and b1.old is the one listed in the keep folder. The other
        // two point at b9.old, which is absent.
        const char *fields[7] = {path, strcmp(path, "C:\\Game\\a.dat") ? "C:\\Game\\~update-backup\\0\\b9.old"
                                                                     : "C:\\Game\\~update-backup\\0\\b1.old",
                                 "C:\\Game\\~update-backup\\bytes.old", "0000000000000000", size, t, "00000002"};
        char line[600];
        int n = FormatJournalFields(line, sizeof line, JOURNAL_BACKED, fields, 7);
        g_ok = n > 0 && g_ok;
        backed.append(line, n > 0 ? (size_t)n : 0);
    }
    Put("recovery", "backed", Lines({{"F", "C:\\Game", t}}) + backed + nul + "bytes.old\n0\\b1.old\n");
    // Paths that differ from the F line and the keep folder only in letter case.
    Put("recovery", "spelled-otherwise",
        Lines({{"F", "C:\\Game", t}, {"R", "c:\\GAME\\A.DAT", "C:\\Game\\~UPDATE-BACKUP\\0\\1.old"}}) + nul +
            "0\\1.old\n");
    // Paths beside or beyond C:\Game, a copy outside the keep folder, and an F line for a system
    // folder.
    Put("recovery", "outside",
        Lines({{"N", "C:\\Game.dat"},
               {"R", "C:\\Game2\\a.dat", "C:\\Game\\~update-backup\\0\\1.old"},
               {"R", "C:\\Game\\a.dat", "C:\\Windows\\system.dll"},
               {"D", "C:\\Game2\\empty"},
               {"F", "C:\\Windows", t}}) +
            nul + "0\\1.old\n");
}

int main(int argc, char **argv)
{
    // Exactly one argument; anything else is a usage error with exit code 1.
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 1;
    }
    g_root = argv[1];
    // Its result is ignored, so an existing root is fine; each generator writes its own target
    // folders beneath it.
    mkdir(g_root.c_str(), 0755);
    ArchiveSeeds();
    RctSeeds();
    TextSeeds();
    RecoverySeeds();
    DeltaSeeds();
    if (!g_ok)
        fprintf(stderr, "fuzz_seeds: could not write every seed\n");
    return g_ok ? 0 : 1;
}
