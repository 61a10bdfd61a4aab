/*
 * Feeds mergeMediaLibrary small JSON lists in a table and compares the whole result, order
 * included. Each case gives the list both copies started from, this copy's list and the other
 * copy's list, and one parameterized test runs them all.
 */
#include <gtest/gtest.h>

#include "Shared/Configuration/MediaLibraryMerge.h"

namespace ulvano {
namespace {

nlohmann::json item(const char* id, int angle = 0) { return {{"id", id}, {"rotationAngle", angle}}; }

// base is the common starting list, mine this copy's and theirs the other's. name becomes part of
// the test's name, so it must be unique and made of letters, digits or underscores.
struct MergeCase {
    const char* name;
    nlohmann::json base, mine, theirs, expected;
};

class MediaLibraryMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MediaLibraryMergeTest, JoinsBothCopiesChangesItemByItem) {
    const auto& c = GetParam();
    EXPECT_EQ(mergeMediaLibrary(c.base, c.mine, c.theirs), c.expected);
}

using J = nlohmann::json;

// Starts from an explicit array, because nlohmann's own braces can turn a list of pairs into an
// object.
J list(std::initializer_list<J> items) {
    J result = J::array();
    for (const auto& element : items) result.push_back(element);
    return result;
}

// Entries only the other copy added come first, then the rest in this copy's order: t, m, x. When
// both changed x, this copy's 90 beats 270, but a removal there beats a change here. An entry
// without an id is matched by its content: the 7 is in base and was dropped here, so it stays away
// although the other copy still has it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaLibraryMergeTest,
    ::testing::Values(
        MergeCase{"addsOfBoth", list({item("x")}), list({item("m"), item("x")}), list({item("t"), item("x")}),
                  list({item("t"), item("m"), item("x")})},
        MergeCase{"removalsOfBoth", list({item("x"), item("y"), item("z")}), list({item("x"), item("z")}),
                  list({item("y"), item("z")}), list({item("z")})},
        MergeCase{"changesOfDifferentItems", list({item("x"), item("y")}), list({item("x", 90), item("y")}),
                  list({item("x"), item("y", 180)}), list({item("x", 90), item("y", 180)})},
        MergeCase{"sameItemChangedInBothTakesTheLaterWrite", list({item("x")}), list({item("x", 90)}),
                  list({item("x", 270)}), list({item("x", 90)})},
        MergeCase{"changeHereOfAnItemRemovedThere", list({item("x"), item("y")}), list({item("x", 90), item("y")}),
                  list({item("y")}), list({item("y")})},
        MergeCase{"noBaseKeepsBoth", J(), list({item("m")}), list({item("t")}), list({item("t"), item("m")})},
        MergeCase{"notAListIsThisCopys", list({item("x")}), list({item("x", 90)}), J("bogus"), list({item("x", 90)})},
        MergeCase{"itemsWithoutAnIdAddedThereAreKept", list({item("x")}), list({item("x")}),
                  list({item("x"), J::object({{"name", "?"}})}), list({J::object({{"name", "?"}}), item("x")})},
        MergeCase{"itemsWithoutAnIdDroppedHereStayDropped", list({item("x"), 7}), list({item("x")}),
                  list({item("x"), 7}), list({item("x")})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvano
