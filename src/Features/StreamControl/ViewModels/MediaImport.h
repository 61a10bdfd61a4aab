#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ulvano {

// Which dropped or chosen files become media sources. Only regular local files are taken: the
// check looks at the file's type without opening it, so a named pipe (whose open would never
// return), a directory, a device node or a remote address is refused with a text for the user.
class MediaImport {
public:
    static constexpr std::string_view errorDomain = "MediaImport";
    enum Code { remoteURL = 1, missingFile = 2, notRegularFile = 3, nameNotUtf8 = 4 };

    // A file that may be imported.
    struct Candidate {
        std::filesystem::path path;
        // The file name with its extension, as the source is named.
        std::string name;
        bool isVideo = false;
    };

    // Extensions, lower case and without the dot.
    static const std::set<std::string>& supportedImageExtensions();
    static const std::set<std::string>& supportedVideoExtensions();

    // `location` is a local path or a "file:" URL (percent-encoded, host empty or "localhost").
    // Returns the candidate; nothing for a file whose extension (in any case) is neither an image
    // nor a video one; throws Error(errorDomain, code, text) for a remote URL, a missing file,
    // anything that is not a regular file (links are followed), and a path that is not UTF-8
    // text: the library keeps paths in the settings, which hold text only, and a name changed
    // to fit would no longer open the file.
    static std::optional<Candidate> check(std::string_view location);

    // The local path a "file:" URL or a plain path names; nothing for any other URL scheme.
    static std::optional<std::filesystem::path> localPath(std::string_view location);
    // True when the path names a regular file now (checked without opening it).
    static bool isRegularFile(const std::filesystem::path& path);
};

}  // namespace ulvano
