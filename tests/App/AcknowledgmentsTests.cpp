// The acknowledgments sheet reads one data file; these tests hold that file to what the built
// application really links, so a library added to or dropped from the build cannot go unlisted.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Platform/Process/Process.h"

namespace {

// Lists the direct dynamic dependencies of `binary` by scanning readelf's text: "Shared library:
// [libc.so.6]" yields "libc.so.6". The expectations only record a failure and go on, so the result
// may then be empty.
std::vector<std::string> neededLibraries(const std::string& binary) {
    auto result = ulvano::Process::run("/usr/bin/readelf", {"-d", "-W", binary});
    EXPECT_EQ(result.ending, ulvano::Process::Ending::exited);
    EXPECT_EQ(result.status, 0);
    std::string text(result.output.begin(), result.output.end());
    std::vector<std::string> names;
    const std::string marker = "Shared library: [";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        // Steps past the marker, both to reach the name and to keep the next search from finding
        // the same marker again.
        at += marker.size();
        auto end = text.find(']', at);
        if (end == std::string::npos) break;
        names.push_back(text.substr(at, end - at));
    }
    return names;
}

// Asks the dynamic loader which file the function avcodec_version came from, so the library
// examined is the one this test process loaded. Symbolic links are resolved; the result is empty
// when the lookup fails.
std::string libavcodecPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&avcodec_version), &info) == 0 || info.dli_fname == nullptr) return {};
    return std::filesystem::canonical(info.dli_fname).string();
}

nlohmann::json acknowledgments() {
    std::ifstream file(ULVANO_ACKNOWLEDGMENTS_PATH);
    return nlohmann::json::parse(file);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// GoogleTest builds a new fixture for each test, so the data file is parsed and readelf run twice
// every time, and no test sees another's changes.
class AcknowledgmentsTest : public ::testing::Test {
protected:
    nlohmann::json entries = acknowledgments();
    std::vector<std::string> appLibraries = neededLibraries(ULVANO_APP_PATH);
    std::vector<std::string> codecLibraries = neededLibraries(libavcodecPath());

    // Picks the binary whose links an entry is checked against: libavcodec's own dependencies for
    // "libavcodec", the application's for any other value.
    const std::vector<std::string>& librariesSeenBy(const nlohmann::json& entry) const {
        return entry.at("via").get<std::string>() == "libavcodec" ? codecLibraries : appLibraries;
    }
};

TEST_F(AcknowledgmentsTest, EveryLibraryTheApplicationLinksIsAcknowledged) {
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(appLibraries.empty());
    for (const auto& library : appLibraries) {
        bool listed = std::any_of(entries.begin(), entries.end(), [&](const nlohmann::json& entry) {
            // Entries that come in through another library do not count: what the application
            // links directly needs an entry with an empty "via".
            if (!entry.at("via").get<std::string>().empty()) return false;
            for (const auto& prefix : entry.at("libraries")) {
                // Names are compared by prefix, so an entry "libc.so" covers "libc.so.6" and need
                // not follow version suffixes.
                if (startsWith(library, prefix.get<std::string>())) return true;
            }
            return false;
        });
        EXPECT_TRUE(listed) << library << " is linked but not in the acknowledgments";
    }
}

// The reverse check: each listed prefix must match something linked, so an entry for a dropped
// library fails.
TEST_F(AcknowledgmentsTest, EveryAcknowledgedLibraryIsLinked) {
    ASSERT_FALSE(codecLibraries.empty());
    for (const auto& entry : entries) {
        const auto& seen = librariesSeenBy(entry);
        for (const auto& prefix : entry.at("libraries")) {
            bool linked = std::any_of(seen.begin(), seen.end(), [&](const std::string& library) {
                return startsWith(library, prefix.get<std::string>());
            });
            EXPECT_TRUE(linked) << entry.at("name") << ": nothing named " << prefix << " is linked";
        }
        // Header-only and bundled components leave no trace in the binary's links to check.
        if (!entry.at("headerOnly").get<bool>() && !entry.at("others").get<bool>() && !entry.at("bundled").get<bool>()) {
            // With an empty list the loop above checks nothing, so an ordinary entry must name at
            // least one library.
            EXPECT_FALSE(entry.at("libraries").empty()) << entry.at("name") << " names no library to check";
        }
    }
}

TEST_F(AcknowledgmentsTest, CodecLibrariesBeyondTheNamedOnesAreCoveredByOneEntry) {
    auto others = std::count_if(entries.begin(), entries.end(),
                                [](const nlohmann::json& entry) { return entry.at("others").get<bool>(); });
    // Exactly one: a second entry flagged "others" fails the test just as none does.
    EXPECT_EQ(others, 1);
}

TEST_F(AcknowledgmentsTest, EveryEntryCarriesItsLicenceAndNotice) {
    for (const auto& entry : entries) {
        for (const char* field : {"name", "license", "description", "copyright", "notice"}) {
            // A field that is missing altogether makes at() throw, which also fails the test; this
            // expectation catches those present but empty.
            EXPECT_FALSE(entry.at(field).get<std::string>().empty()) << entry.at("name") << " has no " << field;
        }
        // The path is looked up on the machine running the test, so the licence file has to be
        // present there.
        EXPECT_TRUE(std::filesystem::exists(entry.at("copyrightFile").get<std::string>()))
            << entry.at("name") << ": " << entry.at("copyrightFile");
    }
}

}  // namespace
