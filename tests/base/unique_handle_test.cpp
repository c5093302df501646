#include "base/unique_handle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace zarvek {
namespace {

// A kind of handle whose closes are recorded: the owner's rules without a system behind them. 0 and -1
// hold nothing, as null and the invalid value do for a Windows handle.
std::vector<int> closed;

struct RecordedTraits {
    using Raw = int;
    static constexpr int none() { return 0; }
    static bool valid(int raw) { return raw != 0 && raw != -1; }
    static void close(int raw) { closed.push_back(raw); }
    static int fromWide(std::intptr_t wide) { return static_cast<int>(wide); }
};

using Recorded = UniqueHandle<RecordedTraits>;

class UniqueHandleTest : public ::testing::Test {
  protected:
    void SetUp() override { closed.clear(); }
};

TEST_F(UniqueHandleTest, ClosesWhatItHoldsOnceWhenItEnds) {
    { Recorded owner(7); }
    { Recorded none; }
    { Recorded invalid(-1); }
    EXPECT_EQ(closed, std::vector<int>{7});
}

TEST_F(UniqueHandleTest, AMoveHandsTheHandleOverAndAnAssignmentClosesWhatTheTargetHeld) {
    {
        Recorded first(1);
        Recorded second(std::move(first));
        EXPECT_FALSE(first.valid());  // the moved-from state is the point
        EXPECT_EQ(second.get(), 1);
        EXPECT_TRUE(closed.empty());

        Recorded target(2);
        target = std::move(second);
        EXPECT_EQ(closed, std::vector<int>{2});
        EXPECT_EQ(target.get(), 1);

        Recorded& same = target;
        target = std::move(same);  // onto itself: kept
        EXPECT_EQ(target.get(), 1);
        EXPECT_EQ(closed, std::vector<int>{2});
    }
    EXPECT_EQ(closed, (std::vector<int>{2, 1}));
}

TEST_F(UniqueHandleTest, ReleaseResetAndTakeMoveOwnershipAcrossPlainHandles) {
    Recorded owner(3);
    std::intptr_t wide = owner.release();
    EXPECT_FALSE(owner.valid());
    EXPECT_TRUE(closed.empty());

    Recorded taken = Recorded::take(wide);
    EXPECT_EQ(wide, -1);  // the portable class holds nothing now
    EXPECT_EQ(taken.get(), 3);
    EXPECT_FALSE(Recorded::take(wide).valid());

    taken.reset(4);
    EXPECT_EQ(closed, std::vector<int>{3});
    taken.reset();
    EXPECT_EQ(closed, (std::vector<int>{3, 4}));
    EXPECT_FALSE(taken.valid());
}

}  // namespace
}  // namespace zarvek
