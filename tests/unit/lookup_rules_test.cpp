// Which names the File lookup layer opens as given: sound names and the backslash rule.
#include <gtest/gtest.h>

#include "fileio/lookup_rules.h"

namespace {

TEST(LookupRules, SoundNames)
{
    struct {
        const char *name;
        int sound;
    } cases[] = {
        {"voice.ogg", 1},
        {"VOICE.OGG", 1},
        {"se.Wav", 1},
        {".wav", 1},
        {"bgm.tar.ogg", 1},
        {"表.wav", 1},          // 表 ends in byte 0x5C
        {"sound\\se.wav", 1},
        {"install.env", 0},
        {"voice.ogg.txt", 0},
        {"se.wave", 0},
        {"se.wa", 0},
        {"wav", 0},
        {"", 0},
        {"sound.ogg\\readme", 0},  // the extension belongs to the last component only
        {"sound.ogg/readme", 0},
        {"c:.ogg", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSoundName(c.name), c.sound);
    }
}

TEST(LookupRules, OpenedAsGiven)
{
    struct {
        const char *name;
        int plainOpen;
        int opened;
    } cases[] = {
        {"install.env", 1, 1},
        {"install.env", 0, 0},
        {"C:\\Game\\data.pak", 1, 1},  // a backslash only stops sound names
        {"se.wav", 1, 1},
        {"se.WAV", 0, 0},
        {"C:\\Game\\se.wav", 1, 0},
        {"C:\\Game\\BGM.OGG", 1, 0},
        {"表.ogg", 1, 1},              // trail byte 0x5C is no backslash
        {"C:\\表\\data.pak", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " switch " << c.plainOpen);
        EXPECT_EQ(MayOpenAsGiven(c.name, c.plainOpen), c.opened);
    }
}

}  // namespace
