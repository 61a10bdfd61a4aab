// The document with this copy's changes and how they go on top of another copy's, on its own:
// no file, no thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Platform/Defaults/SettingsDocument.h"

using namespace ulvano;
using nlohmann::json;

namespace {

// Adds and removals of both sides, on top of what is there now.
json joinLists(const json& base, const json& mine, const json& theirs) {
    const auto has = [](const json& list, const json& item) {
        return list.is_array() && std::find(list.begin(), list.end(), item) != list.end();
    };
    json result = json::array();
    for (const auto& item : theirs)
        if (!has(base, item) || has(mine, item)) result.push_back(item);
    for (const auto& item : mine)
        if (!has(base, item) && !has(result, item)) result.push_back(item);
    return result;
}

bool assign(SettingsDocument& document, const std::string& key, const json& value, const json* madeOn = nullptr) {
    return document.assign(key, value, SettingsDocument::compactSize(value), madeOn).taken;
}

// A write puts only this copy's changes on the other copy's document: a plain key replaced, a
// removed one removed, a merged one joined from the base both started from; everything else is
// the other copy's, and is taken once written.
TEST(SettingsDocumentTest, AWriteGoesOnTopOfTheOtherCopysDocument) {
    SettingsDocument document(1 << 20);
    document.load(json{{"codec", "High"}, {"rate", 60}, {"gone", 1}, {"list", {"x", "y"}}});
    document.setMerger("list", joinLists, true);
    assign(document, "codec", "JPEG");
    document.remove("gone");
    assign(document, "list", json{"x", "y", "mine"});
    EXPECT_EQ(document.unwrittenKeys(), (std::vector<std::string>{"codec", "gone", "list"}));

    document.beginWrite();
    const json theirs{{"codec", "Compat"}, {"rate", 30}, {"gone", 1}, {"list", {"y", "theirs"}}, {"new", true}};
    auto composed = document.onto(theirs);
    const json expected{{"codec", "JPEG"}, {"rate", 30}, {"list", {"y", "theirs", "mine"}}, {"new", true}};
    EXPECT_EQ(*composed.document, expected);
    EXPECT_EQ(json::parse(composed.text), expected);

    const auto taken = document.written(std::move(composed));
    EXPECT_EQ(document.values(), expected);
    EXPECT_TRUE(document.unwrittenKeys().empty());
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()), (std::set<std::string>{"rate", "new", "list"}));
}

// What the watch takes never replaces a change not written yet.
TEST(SettingsDocumentTest, TakingAnotherCopysDocumentKeepsUnwrittenChanges) {
    SettingsDocument document(1 << 20);
    document.load(json{{"a", 1}, {"b", 1}, {"c", 1}});
    assign(document, "a", 2);
    const auto taken = document.adopt(json{{"a", 9}, {"b", 9}});
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()), (std::set<std::string>{"b", "c"}));
    EXPECT_EQ(document.values(), (json{{"a", 2}, {"b", 9}}));
}

// An edit made on a value the watch has replaced since goes onto the value held now: the other
// copy's change stays. Without a merge, or made on the value held, it replaces it.
TEST(SettingsDocumentTest, AnEditOfAnOlderValueIsJoinedWithTheOneHeldNow) {
    SettingsDocument document(1 << 20);
    document.load(json{{"list", {"x", "y"}}, {"plain", 1}});
    document.setMerger("list", joinLists, true);
    const json readForTheEdit{"x", "y"};
    document.adopt(json{{"list", {"x"}}, {"plain", 2}});
    ASSERT_TRUE(assign(document, "list", json{"y"}, &readForTheEdit));
    EXPECT_EQ(document.values()["list"], json::array());

    const json current{"x", "z"};
    assign(document, "list", current);
    ASSERT_TRUE(assign(document, "list", json{"z"}, &current));
    EXPECT_EQ(document.values()["list"], json{"z"});
    const json older = 1;
    ASSERT_TRUE(assign(document, "plain", 3, &older));
    EXPECT_EQ(document.values()["plain"], 3);
}

// The compact size is kept with every change, so the limit holds for what would be written.
TEST(SettingsDocumentTest, AChangeThatWouldGrowPastTheLimitIsRefused) {
    const json start{{"a", "12345"}};
    const std::uintmax_t limit = start.dump().size() + 1 + 12;
    SettingsDocument document(limit);
    document.load(start);
    ASSERT_TRUE(assign(document, "b", 1));  // ,"b":1
    EXPECT_EQ(document.values().dump().size() + 1, limit - 6);
    const auto refused = document.assign("c", "1234567", SettingsDocument::compactSize("1234567"));
    EXPECT_FALSE(refused.taken);
    EXPECT_GT(refused.bytes, limit);
    EXPECT_FALSE(document.find("c"));
    document.remove("a");
    EXPECT_TRUE(assign(document, "c", "1234567"));
}

TEST(SettingsDocumentTest, NestingIsMeasuredUpToTheLimitOnly) {
    json deep = 0;
    for (int i = 0; i < 10; ++i) deep = json::array({deep});
    EXPECT_FALSE(SettingsDocument::nestsDeeperThan(deep, 10));
    EXPECT_TRUE(SettingsDocument::nestsDeeperThan(deep, 9));
    EXPECT_FALSE(SettingsDocument::nestsDeeperThan(json("text"), 0));
}

}  // namespace
