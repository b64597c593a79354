// Settings and Section lists when a block cannot be had: the whole entry is left out.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "base/alloc.h"
#include "config/sections.h"
#include "config/settings.h"

// Replaces the core's allocator in this program: the call numbered g_failAt fails.
static int g_calls;
static int g_failAt;
static void (*g_handler)(void);

void SetOutOfMemoryHandler(void (*handler)(void)) { g_handler = handler; }

void *AllocBlock(size_t n)
{
    if (++g_calls == g_failAt) {
        if (g_handler)
            g_handler();
        return NULL;
    }
    return malloc(n + 32);
}

namespace {

int g_reported;
void CountReport() { g_reported++; }

// Arms the failure for the k-th allocation from now.
void FailAllocation(int k)
{
    g_calls = 0;
    g_failAt = k;
    g_reported = 0;
    SetOutOfMemoryHandler(CountReport);
}

std::string Value(const char *key)
{
    char buf[64];
    return GetSettingString(key, buf, sizeof buf, "<absent>");
}

// Loading "A", "B", "C" takes three blocks each (entry, key, value): fail each of B's.
TEST(AllocationFailure, SettingEntryIsLeftOutWhole)
{
    const std::string text = "A 1\nB 2\nC 3\n";
    for (int k = 4; k <= 6; k++) {
        SCOPED_TRACE(k);
        FreeSettings();
        FailAllocation(k);
        TextReader reader;
        OpenTextMemory(&reader, text.data(), text.size());
        EXPECT_EQ(LoadSettings(&reader), -1);
        EXPECT_EQ(g_reported, 1);
        EXPECT_EQ(Value("A"), "1");
        EXPECT_EQ(Value("B"), "<absent>");
        EXPECT_EQ(Value("C"), "3");
    }
    FailAllocation(0);
    FreeSettings();
}

std::vector<std::string> Lines(int section)
{
    std::vector<std::string> lines;
    for (const SectionLine *line = GetSectionList(section); line; line = line->next)
        lines.push_back(line->text);
    return lines;
}

// Each list line takes two blocks (node, text): fail each of the second line's.
TEST(AllocationFailure, SectionLineIsLeftOutWhole)
{
    const std::string text = "[ini]\na\nb\nc\n-\n";
    for (int k = 3; k <= 4; k++) {
        SCOPED_TRACE(k);
        FailAllocation(k);
        TextReader reader;
        OpenTextMemory(&reader, text.data(), text.size());
        EXPECT_EQ(RunSectionPass(&reader, nullptr, nullptr), SECTION_NONE);
        EXPECT_EQ(g_reported, 1);
        EXPECT_EQ(Lines(SECTION_INI), (std::vector<std::string>{"a", "c"}));
    }
    FailAllocation(0);

    SectionLine *head = nullptr;
    FailAllocation(1);
    EXPECT_EQ(AppendSectionLine(&head, "x"), -1);
    EXPECT_EQ(head, nullptr);
    FailAllocation(0);
}

}  // namespace
