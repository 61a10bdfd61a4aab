#include <gtest/gtest.h>

#include "App/SingleInstanceName.h"

using namespace ulvano;

namespace {

struct Case {
    const char* name;
    QString platform, x11Display;
    QString expected;
};

class SingleInstanceNameTable : public ::testing::TestWithParam<Case> {};

TEST_P(SingleInstanceNameTable, OneNamePerDisplay) {
    const Case& c = GetParam();
    EXPECT_EQ(singleInstanceName(c.platform, c.x11Display).toStdString(), c.expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Displays, SingleInstanceNameTable,
    ::testing::Values(
        Case{"X11", "xcb", ":0", "ulvano-instance-x11-:0"},
        // The screen number and the spelled-out local host name the same server.
        Case{"X11Screen", "xcb", ":0.1", "ulvano-instance-x11-:0"},
        Case{"X11Unix", "xcb", "unix:0", "ulvano-instance-x11-:0"},
        Case{"X11Nested", "xcb", ":12", "ulvano-instance-x11-:12"},
        Case{"X11Remote", "xcb", "tower.lan:10.0", "ulvano-instance-x11-tower.lan:10"},
        // A path never makes a folder of the name, and an endless one is cut.
        Case{"X11Path", "xcb", "/tmp/launch-x/org.x:0", "ulvano-instance-x11-_tmp_launch-x_org.x:0"},
        Case{"X11Long", "xcb", QString(100, u'h') + ":3",
             "ulvano-instance-x11-" + QString(44, u'h')},
        // Without an X server there is no display to tell apart: one copy per platform.
        Case{"Offscreen", "offscreen", ":0", "ulvano-instance-offscreen"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SingleInstanceName, TwoDisplaysTwoNames) {
    EXPECT_NE(singleInstanceName("xcb", ":0"), singleInstanceName("xcb", ":1"));
}

}  // namespace
