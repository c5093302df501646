// The wizard's direction is named once, by the text the state document carries.

#include <gtest/gtest.h>

#include "setup/installer.h"

namespace zarvek::setup {
namespace {

// The loop proves that text and mode round-trip, which would still hold if a spelling changed on
// both sides; the two literals below it pin the spelling itself.
TEST(WizardMode, EachModeIsReadBackFromItsOwnText) {
    for (WizardMode mode : {WizardMode::Install, WizardMode::Uninstall}) {
        auto parsed = parseWizardMode(wizardModeText(mode));
        ASSERT_TRUE(parsed) << wizardModeText(mode);
        EXPECT_EQ(*parsed, mode);
    }
    EXPECT_EQ(wizardModeText(WizardMode::Install), "install");
    EXPECT_EQ(wizardModeText(WizardMode::Uninstall), "uninstall");
}

TEST(WizardMode, AMisspeltModeIsRefusedInsteadOfMeaningUninstall) {
    // Matching is exact: a missing letter, another case, a space at either end or a synonym is
    // refused.
    for (std::string_view typo :
         {"instal", "Install", "INSTALL", " install", "install ", "uninstal", "remove", ""}) {
        auto parsed = parseWizardMode(typo);
        ASSERT_FALSE(parsed) << typo;
        // The error quotes the refused text unchanged, so a stray space shows between the quotes.
        EXPECT_EQ(parsed.error().text(), "неизвестный режим мастера: \"" + std::string(typo) + "\"");
    }
}

}  // namespace
}  // namespace zarvek::setup
