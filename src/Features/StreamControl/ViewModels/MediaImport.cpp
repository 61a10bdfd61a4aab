/*
 * Decides whether a dropped or chosen location can become a media source. The location is first
 * resolved to a local path, then the name's encoding, the file's existence and type, and last its
 * extension are checked. Failures the user should read about are thrown as errors with a ready
 * text, while an unsupported extension just yields nothing. The file is looked at through stat and
 * never opened here.
 */
#include "Features/StreamControl/ViewModels/MediaImport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "Platform/Base/Error.h"
#include "Platform/Base/LossyUtf8.h"

namespace ulvano {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding; nothing for a malformed escape or an encoded NUL.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%4" at the end is refused, while "%20" gives 2 *
        // 16 + 0 = 32, a space.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::string lowerCase(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 0x7F would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The scheme of a URL ("http" in "http://..."), lower case; empty for a plain path.
std::string schemeOf(std::string_view location) {
    const auto colon = location.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    const std::string_view scheme = location.substr(0, colon);
    // A scheme starts with a letter, so "/tmp/a:b.png" stays a plain path despite its colon.
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    return lowerCase(std::string(scheme));
}

std::string displayName(std::string_view location) {
    const auto slash = location.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? location : location.substr(slash + 1);
    // A location ending in a slash has no last part, so it is shown whole.
    if (name.empty()) name = location;
    return std::string(name);
}

}  // namespace

const std::set<std::string>& MediaImport::supportedImageExtensions() {
    static const std::set<std::string> extensions{"png", "jpg", "jpeg", "heic", "webp", "bmp", "tiff", "gif"};
    return extensions;
}

const std::set<std::string>& MediaImport::supportedVideoExtensions() {
    static const std::set<std::string> extensions{"mp4", "mov", "m4v", "mkv", "avi"};
    return extensions;
}

std::optional<std::filesystem::path> MediaImport::localPath(std::string_view location) {
    if (location.empty()) return std::nullopt;
    const std::string scheme = schemeOf(location);
    // A plain path is taken literally: a "%20" or "#" in it belongs to the file name.
    if (scheme.empty()) return std::filesystem::path(std::string(location));
    if (scheme != "file") return std::nullopt;
    std::string_view rest = location.substr(5);  // after "file:"
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && lowerCase(std::string(host)) != "localhost") return std::nullopt;
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash);
    }
    // A query or fragment has no place in a file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Relative forms such as "file:a.png" are refused.
    if (!rest.starts_with("/")) return std::nullopt;
    // Decoding has to follow the cut at "?" and "#": an encoded "%23" then survives as a "#" in
    // the file name.
    auto decoded = percentDecoded(rest);
    if (!decoded) return std::nullopt;
    return std::filesystem::path(*decoded);
}

bool MediaImport::isRegularFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<MediaImport::Candidate> MediaImport::check(std::string_view location) {
    const auto path = localPath(location);
    // An empty location, a foreign host and a malformed escape end here too, not only other
    // schemes.
    if (!path)
        throw Error(std::string(errorDomain), remoteURL,
                    "\"" + displayName(location) + "\" is not a local file. Only files on this computer can be imported.");
    const std::string name = path->filename().string();
    // The whole path is compared, so a directory with an ill-formed name is refused as well. The
    // message uses the decoded name to remain valid text itself.
    if (decodeLossyUtf8(path->string()) != path->string())
        throw Error(std::string(errorDomain), nameNotUtf8,
                    "\"" + decodeLossyUtf8(name) +
                        "\" has a name that is not UTF-8 text, which the media library cannot keep. Rename the file "
                        "and import it again.");
    struct stat info {};
    // stat follows links, so a link to a regular file passes. errno is read right after it, before
    // another call can change it.
    const bool found = ::stat(path->c_str(), &info) == 0;
    // A link that leads back to itself names something, just nothing that can be read.
    if (!found && errno != ELOOP)
        throw Error(std::string(errorDomain), missingFile, "\"" + name + "\" could not be found.");
    // The name is empty for a path ending in a slash, so the message falls back to the whole path.
    if (!found || !S_ISREG(info.st_mode))
        throw Error(std::string(errorDomain), notRegularFile,
                    "\"" + (name.empty() ? path->string() : name) +
                        "\" is not a regular file. Only image and video files can be imported.");
    // "Photo.JPG" gives ".JPG" and then "jpg". A file named just ".png" has no extension by the
    // standard library's rules and yields nothing.
    std::string extension = path->extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    extension = lowerCase(extension);
    if (supportedVideoExtensions().contains(extension)) return Candidate{*path, name, true};
    if (supportedImageExtensions().contains(extension)) return Candidate{*path, name, false};
    return std::nullopt;
}

}  // namespace ulvano
