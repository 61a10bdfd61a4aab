/*
 * Checks the raw texts, parsing, ids, hashes, order, titles and icons of six enums. Each enum has
 * a table of cases with their raw texts, and the templated helpers run over it:
 * expectRawTextsRoundTrip checks both directions and expectDeclarationOrder compares the table
 * with allCases by index. expectNoValue takes near misses that must not parse. A new case needs a
 * row in its table, at its place in the declaration, and a changed raw text fails here, since the
 * tables hold the texts as literals.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Shared/CommonTypes/CloseWindowAction.h"
#include "Shared/CommonTypes/DeviceConnectionState.h"
#include "Shared/CommonTypes/DevicePlatform.h"
#include "Shared/CommonTypes/SettingsModal.h"
#include "Shared/CommonTypes/SidebarItem.h"
#include "Shared/CommonTypes/SourceCategory.h"

namespace ulvano {
namespace {

// A vector rather than a map, because the position of a row matters to expectDeclarationOrder.
template <class E>
using Table = std::vector<std::pair<E, std::string>>;

// Every raw text maps to its case and back, is the case's id and feeds its hash; no two cases
// share a hash set slot.
template <class E>
void expectRawTextsRoundTrip(const Table<E>& table) {
    std::unordered_set<E> seen;
    for (const auto& [value, raw] : table) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(rawValue(value), raw);
        EXPECT_EQ(id(value), raw);
        EXPECT_EQ(fromRawValue<E>(raw), value);
        // The hash is that of the raw text as a std::string_view, not of the underlying number, so
        // it changes with the text.
        EXPECT_EQ(std::hash<E>{}(value), std::hash<std::string_view>{}(raw));
        // insert reports false when an equal case is already in the set, so a row entered twice
        // fails here.
        EXPECT_TRUE(seen.insert(value).second);
    }
}

template <class E>
void expectDeclarationOrder(const Table<E>& table) {
    const auto cases = allCases<E>();
    // The sizes are compared first with ASSERT, which ends the helper: a shorter list from
    // allCases would otherwise be read past its end. A case missing from the table shows as a size
    // mismatch.
    ASSERT_EQ(cases.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(cases[i], table[i].first) << i;
}

template <class E>
void expectNoValue(const std::vector<std::string>& texts) {
    for (const auto& text : texts) EXPECT_EQ(fromRawValue<E>(text), std::nullopt) << '"' << text << '"';
}

const Table<DevicePlatform> kPlatforms{
    {DevicePlatform::iOS, "iOS / iPadOS (usbmuxd)"},
    {DevicePlatform::androidAOA, "Android (USB AOA 2.0)"},
    {DevicePlatform::android, "Android (ADB Tunnel)"},
    {DevicePlatform::network, "Network (TCP / Wi-Fi)"},
};
// The texts differ from the case names here: online is written "Ready" and offline "Disconnected".
const Table<DeviceConnectionState> kStates{
    {DeviceConnectionState::online, "Ready"},
    {DeviceConnectionState::streaming, "Streaming"},
    {DeviceConnectionState::offline, "Disconnected"},
};
const Table<SourceCategory> kCategories{
    {SourceCategory::display, "Displays"},
    {SourceCategory::window, "Windows"},
    {SourceCategory::media, "Media"},
};
const Table<CloseWindowAction> kCloseActions{
    {CloseWindowAction::askEveryTime, "Ask Every Time"},
    {CloseWindowAction::minimizeToTray, "Minimize to Tray"},
    {CloseWindowAction::exitProgram, "Exit Program"},
};
const Table<SettingsModal> kModals{
    {SettingsModal::licenseTerms, "License Terms"},
    {SettingsModal::privacyPolicy, "Privacy Policy"},
    {SettingsModal::acknowledgments, "Third-Party Software Acknowledgments"},
};
const Table<SidebarItem> kSidebar{
    {SidebarItem::ulvano, "Ulvano"},
    {SidebarItem::settings, "Settings"},
};

TEST(DevicePlatformTest, RawTextsAndOrder) {
    expectRawTextsRoundTrip(kPlatforms);
    expectDeclarationOrder(kPlatforms);
}

TEST(DevicePlatformTest, OnlyTheExactRawTextGivesACase) {
    EXPECT_EQ(fromRawValue<DevicePlatform>("Android (ADB Tunnel)"), DevicePlatform::android);
    // Each text misses by one kind of difference: a case name in place of the text, other
    // capitals, a space at either end, or nothing at all.
    expectNoValue<DevicePlatform>({"android", "iOS", "network", "Android (adb Tunnel)", "android (ADB Tunnel)",
                                   "ANDROID (ADB TUNNEL)", "Android (ADB Tunnel) ", " Android (ADB Tunnel)", ""});
}

TEST(DevicePlatformTest, IconNames) {
    EXPECT_EQ(iconName(DevicePlatform::iOS), "ipad.and.iphone");
    EXPECT_EQ(iconName(DevicePlatform::androidAOA), "cable.connector");
    EXPECT_EQ(iconName(DevicePlatform::android), "phone.and.waveform");
    EXPECT_EQ(iconName(DevicePlatform::network), "network");
}

TEST(DeviceConnectionStateTest, RawTextsAndOrder) {
    expectRawTextsRoundTrip(kStates);
    expectDeclarationOrder(kStates);
}

TEST(DeviceConnectionStateTest, OnlyTheExactRawTextGivesACase) {
    EXPECT_EQ(fromRawValue<DeviceConnectionState>("Disconnected"), DeviceConnectionState::offline);
    // A trailing newline counts as a difference too, so "Ready" followed by one gives no case.
    expectNoValue<DeviceConnectionState>({"offline", "online", "streaming", "disconnected", "READY", "Ready\n"});
}

TEST(DeviceConnectionStateTest, StatusColors) {
    EXPECT_EQ(statusColor(DeviceConnectionState::online), StatusColor::blue);
    EXPECT_EQ(statusColor(DeviceConnectionState::streaming), StatusColor::green);
    EXPECT_EQ(statusColor(DeviceConnectionState::offline), StatusColor::secondary);
}

TEST(SourceCategoryTest, RawTextsOrderAndIcons) {
    expectRawTextsRoundTrip(kCategories);
    expectDeclarationOrder(kCategories);
    EXPECT_EQ(fromRawValue<SourceCategory>("Windows"), SourceCategory::window);
    expectNoValue<SourceCategory>({"window", "display", "media", "windows", "Window"});
    EXPECT_EQ(iconName(SourceCategory::display), "display");
    EXPECT_EQ(iconName(SourceCategory::window), "macwindow");
    EXPECT_EQ(iconName(SourceCategory::media), "photo.on.rectangle.angled");
}

TEST(CloseWindowActionTest, RawTextsAndOrder) {
    expectRawTextsRoundTrip(kCloseActions);
    expectDeclarationOrder(kCloseActions);
    EXPECT_EQ(fromRawValue<CloseWindowAction>("Minimize to Tray"), CloseWindowAction::minimizeToTray);
    expectNoValue<CloseWindowAction>({"Minimize To Tray", "minimizeToTray", "askEveryTime", "exit program"});
}

// True when allCases<E>() is a valid expression. It turns the absence of a list into a value that
// static_assert can test, where a plain call would stop the build.
template <class E>
concept HasAllCases = requires { allCases<E>(); };

TEST(SettingsModalTest, RawTextsWithoutAListOfCases) {
    static_assert(!HasAllCases<SettingsModal>);
    // Shows that the concept can hold, so the negative check above does not pass merely because no
    // enum satisfies it.
    static_assert(HasAllCases<SidebarItem>);
    expectRawTextsRoundTrip(kModals);
    // The last text differs from the accepted one by a single added e.
    expectNoValue<SettingsModal>({"licenseTerms", "acknowledgments", "License terms",
                                  "Third-Party Software Acknowledgements"});
}

TEST(SidebarItemTest, RawTextsTitlesAndIcons) {
    expectRawTextsRoundTrip(kSidebar);
    expectDeclarationOrder(kSidebar);
    EXPECT_EQ(title(SidebarItem::ulvano), "Ulvano");
    EXPECT_EQ(title(SidebarItem::settings), "Settings");
    EXPECT_EQ(systemIcon(SidebarItem::ulvano), "display.2");
    EXPECT_EQ(systemIcon(SidebarItem::settings), "gearshape.fill");
    expectNoValue<SidebarItem>({"ulvano", "settings", "ULVANO"});
}

}  // namespace
}  // namespace ulvano
