#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Shared/Configuration/AppPreferencesManager.h"
#include "Shared/Theme/AppearanceSink.h"
#include "Shared/Theme/ThemeManager.h"
#include "Support/TempFolder.h"

namespace ulvano::testing {

class RecordingAppearanceSink : public AppearanceSink {
public:
    void applyAppearance(std::optional<ColorScheme> scheme) override { applied.push_back(scheme); }
    std::vector<std::optional<ColorScheme>> applied;
};

// A fresh settings file in a temporary folder, a manual main queue and a recording sink.
class PreferencesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sink_ = std::make_shared<RecordingAppearanceSink>();
        AppearanceSink::install(sink_);
    }
    // A test that keeps preferences or view models of its own lets them go first.
    void TearDown() override {
        // The theme manager writes to the settings file too: it goes, and its writes land,
        // before the folder does.
        theme_.reset();
        DefaultsStore::flushAll();
        AppearanceSink::install(nullptr);
    }

    std::shared_ptr<DefaultsStore> store() { return DefaultsStore::forFile(file_); }

    // Fresh preferences on the settings file, with a theme manager on the same store made when
    // they first ask for it (kept in theme_).
    std::shared_ptr<AppPreferencesManager> makePrefs() {
        auto defaults = store();
        return std::make_shared<AppPreferencesManager>(defaults, [this, defaults] {
            if (!theme_) theme_ = ThemeManager::create(defaults);
            return theme_;
        });
    }

    void writeFile(const nlohmann::json& document) {
        std::filesystem::create_directories(file_.parent_path());
        std::ofstream(file_) << document.dump();
    }
    // The document as it is on disk once every assignment so far is written.
    nlohmann::json onDisk() const {
        DefaultsStore::flushAll();
        std::ifstream in(file_);
        if (!in) return nullptr;
        std::stringstream text;
        text << in.rdbuf();
        return nlohmann::json::parse(text.str());
    }

    ScopedManualMainQueue mainQueue_;
    TempFolder folder_{"ulvano-prefs"};
    std::filesystem::path dir_ = folder_.path();
    std::filesystem::path file_ = dir_ / "ulvano" / "defaults.json";
    std::shared_ptr<RecordingAppearanceSink> sink_;
    std::shared_ptr<ThemeManager> theme_;
};

}  // namespace ulvano::testing
