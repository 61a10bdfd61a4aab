// The settings file as the store loads it at start, and as another running copy may leave it
// before this one writes: whatever it holds (run with a -max_len large enough to nest hundreds
// of thousands of levels), loading ends with a usable store, and a write leaves a document the
// store reads back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "Platform/Defaults/DefaultsStore.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ulvano::fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ulvano;
    namespace fs = std::filesystem;
    const fs::path folder = fuzz::scratchFolder() / "defaults";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "defaults.json";
    fuzz::writeScratchFile("defaults/defaults.json", std::span<const std::uint8_t>(data, size));
    {
        DefaultsStore store(file);
        // Whatever was kept, every read and a write work.
        for (const char* key : {"com.ulvano.pref.jpeg_quality", "com.ulvano.pref.saved_media_library",
                                "com.ulvano.theme_mode"}) {
            store.value(key);
            store.number(key);
            store.string(key);
        }
        store.setInteger("com.ulvano.pref.target_frame_rate", 60);
        store.flush();
        if (!store.isWritable()) __builtin_trap();  // a readable file is never left unwritable

        // The same bytes written by someone else, under the store: its next write starts from them.
        fuzz::writeScratchFile("defaults/defaults.json", std::span<const std::uint8_t>(data, size));
        store.setInteger("com.ulvano.pref.target_frame_rate", 30);
        store.flush();
    }
    DefaultsStore reloaded(file);
    if (reloaded.integer("com.ulvano.pref.target_frame_rate") != 30) __builtin_trap();
    return 0;
}
