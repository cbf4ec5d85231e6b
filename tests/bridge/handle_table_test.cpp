// The handle table's refusals: a handle that is not live (forged, closed,
// from before its slot was reused) or in use is refused, never dereferenced.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "handle_table.h"

namespace vantrel {
namespace {

// Counts the objects alive, so a test sees the table free what it removes.
struct Counted {
    explicit Counted(int v, int& alive) : value(v), alive_(alive) { ++alive_; }
    ~Counted() { --alive_; }
    int value;
    int& alive_;
};

TEST(HandleTable, LiveHandlesReachTheirObjectsAndNothingElseDoes) {
    int alive = 0;
    HandleTable<Counted> table;
    const std::int64_t a = table.add(std::make_unique<Counted>(1, alive));
    const std::int64_t b = table.add(std::make_unique<Counted>(2, alive));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_NE(a, b);
    ASSERT_NE(table.checkOut(a), nullptr);
    EXPECT_EQ(table.checkOut(a), nullptr) << "in use: refused until checked in";
    EXPECT_EQ(table.remove(a), nullptr) << "in use: not removed";
    table.checkIn(a);
    EXPECT_EQ(table.checkOut(a)->value, 1);
    table.checkIn(a);

    // Forged: zero, negative, the wrong generation, past the last slot, and
    // pointer-like values.
    const std::int64_t forged[] = {0, -1, INT64_MIN, INT64_MAX, a + (std::int64_t{1} << 32), b + 1,
                                   std::int64_t{1} << 32, 0x7f3a12345000, static_cast<std::int64_t>(a & 0xFFFFFFFF)};
    for (std::int64_t h : forged) {
        if (h == a || h == b) continue;
        EXPECT_EQ(table.checkOut(h), nullptr) << h;
        EXPECT_EQ(table.remove(h), nullptr) << h;
    }
    EXPECT_EQ(alive, 2);

    auto removed = table.remove(a);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->value, 1);
    removed.reset();
    EXPECT_EQ(alive, 1) << "the object leaves with remove";
    EXPECT_EQ(table.remove(a), nullptr) << "closed twice";
    EXPECT_EQ(table.checkOut(a), nullptr) << "used after close";

    // The slot is reused under a new generation: the old handle stays dead.
    const std::int64_t c = table.add(std::make_unique<Counted>(3, alive));
    EXPECT_NE(c, a);
    EXPECT_EQ(c & 0xFFFFFFFF, a & 0xFFFFFFFF) << "the slot was reused";
    EXPECT_EQ(table.checkOut(a), nullptr);
    EXPECT_EQ(table.checkOut(c)->value, 3);
    table.checkIn(c);
    EXPECT_EQ(table.live(), 2u);
    EXPECT_EQ(table.add(nullptr), 0);
}

// A shared handle (the bands of one save, encoded on several threads) has
// many users at once, but none checked out alone, and is removed only when
// the last has checked in.
TEST(HandleTable, ASharedHandleServesManyAndIsRemovedOnlyWhenNoneUsesIt) {
    int alive = 0;
    HandleTable<Counted> table;
    const std::int64_t h = table.add(std::make_unique<Counted>(7, alive));
    Counted* first = table.share(h);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(table.share(h), first) << "shared twice at once";
    EXPECT_EQ(table.checkOut(h), nullptr) << "not alone while shared";
    EXPECT_EQ(table.remove(h), nullptr) << "not removed while shared";
    table.checkIn(h);
    EXPECT_EQ(table.remove(h), nullptr) << "one user left";
    table.checkIn(h);
    ASSERT_NE(table.checkOut(h), nullptr);
    EXPECT_EQ(table.share(h), nullptr) << "not shared while checked out alone";
    table.checkIn(h);
    EXPECT_NE(table.remove(h), nullptr);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(table.share(h), nullptr) << "used after removal";
    EXPECT_EQ(table.share(h + (std::int64_t{1} << 32)), nullptr) << "forged";
}

TEST(HandleTable, ManyHandlesStayDistinctThroughReuse) {
    int alive = 0;
    HandleTable<Counted> table;
    std::vector<std::int64_t> seen;
    for (int round = 0; round < 50; ++round) {
        std::vector<std::int64_t> open;
        for (int i = 0; i < 20; ++i) open.push_back(table.add(std::make_unique<Counted>(i, alive)));
        for (std::int64_t h : open) {
            for (std::int64_t old : seen) ASSERT_NE(h, old) << "a handle given twice";
            ASSERT_NE(table.remove(h), nullptr);
        }
        seen.insert(seen.end(), open.begin(), open.end());
    }
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(table.live(), 0u);
}

}  // namespace
}  // namespace vantrel
