/*
 * Reads processor and GPU facts from text files under the roots given to the constructor and turns
 * them into optional values. The helpers read a capped part of a file, trim it and parse it
 * strictly, so a missing or malformed attribute becomes "no value" for the caller to handle.
 * gpus() ties the pieces together: it collects the card directories, reads each one's attributes,
 * derives an identifier with registryIDForPciAddress() and a name with pciDeviceName(). No result
 * is cached; the roots are the only state kept between calls.
 */
#include "Platform/Hardware/HostHardware.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ulvano {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kVendorIntel = 0x8086;
constexpr std::uint16_t kVendorAMD = 0x1002;
constexpr std::uint64_t kOneGiB = 1ull << 30;
// A sysfs attribute is one short line; cpuinfo of a large machine is a few hundred KiB.
constexpr std::streamsize kMaxAttributeBytes = 4096;
constexpr std::streamsize kMaxCpuinfoBytes = 4 << 20;

// A file shorter than `limit` puts the stream into a failed state after read(), so gcount() and
// not the stream state tells how much arrived. Longer files are cut at the limit. An empty file
// gives an empty string; only one that cannot be opened gives no value.
std::optional<std::string> readCapped(const fs::path& path, std::streamsize limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<size_t>(limit), '\0');
    in.read(text.data(), limit);
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

std::string trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Trimming drops the newline that ends a sysfs attribute, so callers can compare the result
// directly with text such as "1".
std::optional<std::string> attribute(const fs::path& path) {
    auto text = readCapped(path, kMaxAttributeBytes);
    if (!text) return std::nullopt;
    return trim(*text);
}

std::optional<std::uint64_t> parseNumber(const std::string& text, int base) {
    if (text.empty()) return std::nullopt;
    size_t used = 0;
    try {
        const unsigned long long value = std::stoull(text, &used, base);
        // stoull stops quietly at the first character it cannot use: "12ab" in base 10 gives 12
        // with `used` 2, and the length 4 rejects it. Text without digits, or a value too large,
        // throws and ends in the handler below.
        if (used != text.size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::uint16_t> hexId(const fs::path& path) {
    const auto text = attribute(path);
    if (!text) return std::nullopt;
    std::string digits = *text;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits.erase(0, 2);
    const auto value = parseNumber(digits, 16);
    // Checked before the cast, which would otherwise cut a larger number to its low 16 bits.
    // "0x8086" loses its prefix above and gives 0x8086.
    if (!value || *value > 0xffff) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// KEY=value lines of a uevent file.
std::optional<std::string> ueventValue(const fs::path& path, const std::string& key) {
    const auto text = readCapped(path, kMaxAttributeBytes);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    // The '=' must follow the key at once, so "DRIVER" does not match a line starting "DRIVER_X=".
    // The size test comes first and keeps that index inside the line.
    while (std::getline(lines, line))
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
            return trim(std::string_view(line).substr(key.size() + 1));
    return std::nullopt;
}

// Depends on nothing but the bytes, so a name gives the same number in each run, which std::hash
// does not promise. The cast to unsigned char stops bytes above 0x7f from being sign-extended into
// the upper bits.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// "cardN" with N decimal digits only: connectors ("card0-HDMI-A-1") and render nodes are not cards.
std::optional<unsigned> cardNumber(const std::string& name) {
    // Nine characters leave at most five digits after "card", so the stoul below cannot overflow.
    if (name.size() <= 4 || name.compare(0, 4, "card") != 0 || name.size() > 9) return std::nullopt;
    for (size_t i = 4; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
    return static_cast<unsigned>(std::stoul(name.substr(4)));
}

// The short form of a PCI database name: the bracketed part when there is one
// ("TU106 [GeForce RTX 2070]" gives "GeForce RTX 2070").
std::string shortDeviceName(const std::string& name) {
    const size_t open = name.find('[');
    const size_t close = name.rfind(']');
    // Empty brackets keep the whole name: in "X []" open is 2 and close is 3, and 3 > 3 is false.
    if (open != std::string::npos && close != std::string::npos && close > open + 1)
        return name.substr(open + 1, close - open - 1);
    return name;
}

// "Intel Corporation" gives "Intel", "Advanced Micro Devices, Inc. [AMD/ATI]" gives "AMD".
std::string shortVendorName(const std::string& name) {
    std::string result = shortDeviceName(name);
    // A changed name means brackets were found, and their text is cut at the first '/'. Without
    // brackets the first word is taken. If the separator is absent, find() gives npos and substr()
    // keeps everything.
    if (result != name) return result.substr(0, result.find('/'));
    return result.substr(0, result.find(' '));
}

}  // namespace

HostHardware::HostHardware(HardwareRoots roots) : roots_(std::move(roots)) {}

std::optional<std::string> HostHardware::cpuModelName() const {
    const auto text = readCapped(roots_.proc / "cpuinfo", kMaxCpuinfoBytes);
    if (!text) return std::nullopt;
    // Held back until all lines are read, because a "model name" further down still wins over it.
    std::optional<std::string> fallback;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = trim(std::string_view(line).substr(0, colon));
        // Only the value's leading separator goes; the caller trims the rest.
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (key == "model name") return value;
        if (!fallback && (key == "Hardware" || key == "Processor")) fallback = value;
    }
    return fallback;
}

std::optional<std::uint32_t> HostHardware::cpuImplementer() const {
    const auto text = readCapped(roots_.proc / "cpuinfo", kMaxCpuinfoBytes);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || trim(std::string_view(line).substr(0, colon)) != "CPU implementer") continue;
        std::string value = trim(std::string_view(line).substr(colon + 1));
        if (value.rfind("0x", 0) == 0) value.erase(0, 2);
        const auto number = parseNumber(value, 16);
        // The first implementer line decides: if its value does not parse or fit 32 bits, later
        // processors are not tried. "0x61" becomes "61" and gives 97.
        if (!number || *number > 0xffffffffu) return std::nullopt;
        return static_cast<std::uint32_t>(*number);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> HostHardware::registryIDForPciAddress(const std::string& address) {
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    int used = 0;
    // %n is not counted in sscanf's result, hence 4; it stores the characters consumed, and
    // comparing that with the length rejects trailing text.
    if (address.size() > 16 ||
        std::sscanf(address.c_str(), "%x:%2x:%2x.%1x%n", &domain, &bus, &device, &function, &used) != 4 ||
        used != static_cast<int>(address.size()) || device > 31 || function > 7)
        return std::nullopt;
    // Function takes bits 0-2, device bits 3-7, bus bits 8-15 and the domain the bits above; the
    // limits checked before keep the fields from overlapping. "0000:01:02.3" gives 256 + 16 + 3 =
    // 275.
    return (static_cast<std::uint64_t>(domain) << 16) | (bus << 8) | (device << 3) | function;
}

std::optional<std::string> HostHardware::pciDeviceName(std::uint16_t vendorID, std::uint16_t deviceID) const {
    char vendorKey[8], deviceKey[8];
    // The database is matched as text, so the identifiers need its form: four lowercase hex digits
    // with leading zeros.
    std::snprintf(vendorKey, sizeof vendorKey, "%04x", vendorID);
    std::snprintf(deviceKey, sizeof deviceKey, "%04x", deviceID);
    for (const fs::path& path : roots_.pciIds) {
        std::ifstream in(path);
        if (!in) continue;
        std::string line;
        std::optional<std::string> vendor;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            if (line[0] != '\t') {
                // A new vendor, or the device-class list that ends the vendors.
                if (vendor || line.rfind("C ", 0) == 0) break;
                if (line.compare(0, 4, vendorKey) == 0 && line.size() > 6) vendor = trim(line.substr(4));
                continue;
            }
            // Device lines are indented by one tab and subsystem lines by two; the latter are
            // skipped, as is each indented line before the wanted vendor.
            if (!vendor || line.size() < 7 || line[1] == '\t') continue;
            // With the vendor "Vendor Corp", the line "1234  Chip [Name]" after its tab gives
            // "Vendor Name".
            if (line.compare(1, 4, deviceKey) == 0) return shortVendorName(*vendor) + " " + shortDeviceName(trim(line.substr(5)));
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<GpuDevice> HostHardware::gpus() const {
    std::vector<std::pair<unsigned, fs::path>> cards;
    std::error_code ec;
    for (fs::directory_iterator it(roots_.sys / "class" / "drm", ec), end; !ec && it != end; it.increment(ec)) {
        const auto number = cardNumber(it->path().filename().string());
        if (number) cards.emplace_back(*number, it->path());
    }
    // Directory order is unspecified. The pairs sort by number first, so card2 comes before
    // card10, which sorting by name would reverse.
    std::sort(cards.begin(), cards.end());

    std::vector<GpuDevice> result;
    for (const auto& [number, card] : cards) {
        const fs::path device = card / "device";
        if (!fs::is_directory(device, ec)) continue;
        GpuDevice gpu;
        const fs::path uevent = device / "uevent";
        gpu.driver = ueventValue(uevent, "DRIVER").value_or("");
        const auto slot = ueventValue(uevent, "PCI_SLOT_NAME");
        const auto pciID = slot ? registryIDForPciAddress(*slot) : std::nullopt;
        const auto vendor = hexId(device / "vendor");
        const auto deviceID = hexId(device / "device");
        // Both the address and the vendor must be readable; otherwise the card is handled as a
        // system-bus device below. A missing device identifier alone just becomes 0.
        gpu.isPci = pciID.has_value() && vendor.has_value();
        if (gpu.isPci) {
            gpu.registryID = *pciID;
            gpu.vendorID = *vendor;
            gpu.deviceID = deviceID.value_or(0);
            // A missing attribute is an empty optional, which compares unequal to the text and so
            // gives false.
            gpu.isBootDisplay = attribute(device / "boot_vga") == "1";
            gpu.isRemovable = attribute(device / "removable") == "removable";
            bool integrated = gpu.vendorID == kVendorIntel;
            if (gpu.vendorID == kVendorAMD) {
                const auto vram = attribute(device / "mem_info_vram_total");
                const auto bytes = vram ? parseNumber(*vram, 10) : std::nullopt;
                // Unreadable memory size leaves the GPU classed as discrete. 512 MiB (536870912
                // bytes) counts as integrated, exactly 1 GiB does not.
                integrated = bytes && *bytes < kOneGiB;
            }
            gpu.isLowPower = gpu.hasUnifiedMemory = integrated;
            if (auto name = pciDeviceName(gpu.vendorID, gpu.deviceID)) {
                gpu.name = std::move(*name);
            } else {
                char fallback[32];
                std::snprintf(fallback, sizeof fallback, "GPU %04x:%04x", gpu.vendorID, gpu.deviceID);
                gpu.name = fallback;
            }
        } else {
            // A GPU on the system bus (phones' and boards' chips): part of the processor.
            const fs::path canonical = fs::weakly_canonical(device, ec);
            const std::string busName = (ec ? device : canonical).filename().string();
            // PCI identifiers use at most the low 48 bits, a 32-bit domain shifted by 16, so the
            // top bit keeps the two kinds from colliding.
            gpu.registryID = (fnv1a(busName) | (1ull << 63));
            gpu.isLowPower = gpu.hasUnifiedMemory = true;
            gpu.name = gpu.driver.empty() ? busName : gpu.driver;
        }
        // The first renderD entry found is taken; if the directory cannot be opened, the loop does
        // not run and renderNode stays empty.
        for (fs::directory_iterator it(device / "drm", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind("renderD", 0) == 0) {
                gpu.renderNode = roots_.dev / "dri" / name;
                break;
            }
        }
        ec.clear();
        result.push_back(std::move(gpu));
    }
    return result;
}

}  // namespace ulvano
