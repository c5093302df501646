/*
 * Pins the launcher's phase table from four sides: the text sent to the page, the Russian words
 * for the log, the split into busy and other phases, and the changes allowed between them. The
 * first two tests walk the enum by number from zero to Phase::Running, so they reach every phase
 * only while the values are contiguous and Running stays last.
 */
#include <gtest/gtest.h>

#include <set>

#include "launcher/phase.h"

namespace zarvek {
namespace {

TEST(Phase, TheTenPhasesHaveTheTextsThePageKnows) {
    const std::vector<std::string_view> texts = {"boot",     "unavailable", "install", "update",
                                                 "checking", "downloading", "paused",  "error",
                                                 "ready",    "running"};
    std::set<std::string_view> seen;
    for (int i = 0; i <= static_cast<int>(Phase::Running); ++i) {
        seen.insert(phaseText(static_cast<Phase>(i)));
    }
    // The order of the list does not matter. A text missing, added or used twice makes the sets
    // differ.
    EXPECT_EQ(seen, std::set<std::string_view>(texts.begin(), texts.end()));
    // Two phases with swapped texts would leave the set equal, so one pair is checked directly.
    EXPECT_EQ(phaseText(Phase::Downloading), "downloading");
}

TEST(Phase, EveryPhaseHasRussianWordsOfItsOwn) {
    std::set<std::string_view> seen;
    for (int i = 0; i <= static_cast<int>(Phase::Running); ++i) {
        const auto phase = static_cast<Phase>(i);
        const std::string_view words = phaseWords(phase);
        seen.insert(words);
        EXPECT_NE(words, phaseText(phase));
        // Cyrillic only (two-byte UTF-8 sequences) and blanks: no internal key leaks into the log.
        for (char c : words) {
            EXPECT_TRUE(c == ' ' || (static_cast<unsigned char>(c) & 0x80) != 0) << words;
        }
    }
    // Running is the last value, so this is the number of phases; two phases sharing their words
    // would make the set smaller.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(Phase::Running) + 1);
    EXPECT_EQ(phaseWords(Phase::Ready), "игра готова");
    EXPECT_EQ(phaseWords(Phase::Downloading), "загрузка");
}

// The two lists together name all ten phases, four busy and six not; a new phase has to be added
// to one of them by hand.
TEST(Phase, BusyPhasesAreThoseThatKeepRefreshesAway) {
    for (Phase p : {Phase::Paused, Phase::Running, Phase::Checking, Phase::Downloading}) {
        EXPECT_TRUE(busyPhase(p)) << phaseText(p);
    }
    for (Phase p :
         {Phase::Boot, Phase::Unavailable, Phase::Install, Phase::Update, Phase::Error, Phase::Ready}) {
        EXPECT_FALSE(busyPhase(p)) << phaseText(p);
    }
}

// Direction counts: Checking may go to Downloading, but not the other way round. A phase may also
// follow itself, as the last row shows with Running.
TEST(Phase, TheTableRefusesChangesNoOperationMakes) {
    struct Case {
        Phase from;
        Phase to;
        bool allowed;
    };
    const Case cases[] = {
        {Phase::Boot, Phase::Unavailable, true},     {Phase::Ready, Phase::Running, true},
        {Phase::Running, Phase::Ready, true},        {Phase::Checking, Phase::Downloading, true},
        {Phase::Downloading, Phase::Paused, true},   {Phase::Paused, Phase::Update, true},
        {Phase::Error, Phase::Checking, true},       {Phase::Ready, Phase::Boot, true},
        {Phase::Running, Phase::Checking, false},    {Phase::Boot, Phase::Downloading, false},
        {Phase::Paused, Phase::Ready, false},        {Phase::Downloading, Phase::Checking, false},
        {Phase::Unavailable, Phase::Running, false}, {Phase::Install, Phase::Paused, false},
        {Phase::Running, Phase::Running, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(phaseChangeAllowed(c.from, c.to), c.allowed)
            << phaseText(c.from) << " → " << phaseText(c.to);
    }
}

}  // namespace
}  // namespace zarvek
