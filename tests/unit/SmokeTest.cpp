/*
 * Checks that a pattern with a wildcard matches at offsets 0 and 3, while the cut-off 1, 2 at the
 * end does not.
 */
#include <gtest/gtest.h>

#include "scan/PatternSearcher.h"

namespace qm {

TEST(PatternSearcher, FindsEveryMatchInOrder) {
    const uint8_t bytes[] = {1, 2, 3, 1, 2, 3, 1, 2};
    PatternSearcher s({1, kWildcard, 3});
    std::vector<uintptr_t> m;
    s.Scan(bytes, sizeof bytes, m);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], reinterpret_cast<uintptr_t>(bytes));
    EXPECT_EQ(m[1], reinterpret_cast<uintptr_t>(bytes + 3));
}

}  // namespace qm
