#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "App/AppProcess.h"

namespace ulvano::testing {
namespace {

// Started with no X server to reach (DISPLAY unset, or naming a server that does not answer),
// the application says that it needs an X11 session and that DISPLAY names it, and ends with 1,
// not with Qt's abort and its advice to reinstall.
TEST(AppWithoutDisplay, SaysItNeedsAnX11SessionAndEndsWithOne) {
    // A display number no X server of this machine has.
    int number = 1700;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
           std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
        ++number;
    for (const std::string& display : {std::string(), ":" + std::to_string(number)}) {
        SCOPED_TRACE(display.empty() ? "DISPLAY unset" : "DISPLAY=" + display);
        AppHome home;
        std::vector<std::string> environment;
        for (const auto& entry : home.environment())
            if (entry.rfind("DISPLAY=", 0) != 0) environment.push_back(entry);
        if (!display.empty()) environment.push_back("DISPLAY=" + display);
        const auto output = home.path() / "output";
        Child app(ULVANO_APP_PATH, environment, {}, output);
        const auto status = app.waitFor(120s);
        ASSERT_TRUE(status) << "still running without a display";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
        std::ifstream in(output);
        const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_NE(said.find("Ulvano needs an X11 session"), std::string::npos) << said;
        EXPECT_NE(said.find("DISPLAY"), std::string::npos) << said;
        if (!display.empty()) {
            EXPECT_NE(said.find("(" + display + ")"), std::string::npos) << said;
        }
    }
}

}  // namespace
}  // namespace ulvano::testing
