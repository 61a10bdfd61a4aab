#include "Core/Transport/USBMuxd/USBMuxdPropertyList.h"

#include <plist/plist.h>

#include <cstring>
#include <utility>

namespace ulvano {
namespace {

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.compare(at, prefix.size(), prefix) == 0;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

}  // namespace

bool USBMuxdPropertyList::Node::isDictionary() const {
    return node_ && plist_get_node_type(static_cast<plist_t>(node_)) == PLIST_DICT;
}

std::size_t USBMuxdPropertyList::Node::count() const {
    return isDictionary() ? plist_dict_get_size(static_cast<plist_t>(node_)) : 0;
}

std::optional<std::string> USBMuxdPropertyList::Node::string(const char* key) const {
    if (!isDictionary()) return std::nullopt;
    plist_t item = plist_dict_get_item(static_cast<plist_t>(node_), key);
    if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(item, &length);
    if (!text) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
}

std::optional<std::int64_t> USBMuxdPropertyList::Node::integer(const char* key) const {
    if (!isDictionary()) return std::nullopt;
    plist_t item = plist_dict_get_item(static_cast<plist_t>(node_), key);
    if (!item || plist_get_node_type(item) != PLIST_UINT) return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(item, &value);
    // libplist keeps negative integers in two's complement.
    return static_cast<std::int64_t>(value);
}

std::optional<USBMuxdPropertyList::Node> USBMuxdPropertyList::Node::dictionary(const char* key) const {
    if (!isDictionary()) return std::nullopt;
    plist_t item = plist_dict_get_item(static_cast<plist_t>(node_), key);
    if (!item || plist_get_node_type(item) != PLIST_DICT) return std::nullopt;
    return Node(item);
}

USBMuxdPropertyList::USBMuxdPropertyList() : root_(plist_new_dict()) {}

USBMuxdPropertyList::~USBMuxdPropertyList() {
    if (root_) plist_free(static_cast<plist_t>(root_));
}

USBMuxdPropertyList::USBMuxdPropertyList(USBMuxdPropertyList&& other) noexcept
    : root_(std::exchange(other.root_, nullptr)) {}

USBMuxdPropertyList& USBMuxdPropertyList::operator=(USBMuxdPropertyList&& other) noexcept {
    if (this != &other) {
        if (root_) plist_free(static_cast<plist_t>(root_));
        root_ = std::exchange(other.root_, nullptr);
    }
    return *this;
}

std::optional<std::size_t> USBMuxdPropertyList::xmlNestingDepth(std::string_view xml) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    std::size_t at = xml.find('<');
    while (at != std::string_view::npos) {
        // Sections whose content is not markup: skipped whole.
        struct Section {
            std::string_view open, close;
        };
        static constexpr Section sections[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
        bool skipped = false;
        for (const auto& section : sections) {
            if (!startsWith(xml, at, section.open)) continue;
            const std::size_t end = xml.find(section.close, at + section.open.size());
            if (end == std::string_view::npos) return std::nullopt;
            at = end + section.close.size();
            skipped = true;
            break;
        }
        if (!skipped) {
            const std::size_t end = xml.find('>', at);
            if (end == std::string_view::npos) return std::nullopt;
            const bool closing = at + 1 < xml.size() && xml[at + 1] == '/';
            std::size_t nameStart = at + (closing ? 2 : 1);
            std::size_t nameEnd = nameStart;
            while (nameEnd < end && isNameChar(xml[nameEnd])) ++nameEnd;
            const std::string_view name = xml.substr(nameStart, nameEnd - nameStart);
            const bool container = equalsIgnoringCase(name, "dict") || equalsIgnoringCase(name, "array");
            const bool selfClosing = xml[end - 1] == '/';
            if (container && closing) {
                if (depth > 0) --depth;
            } else if (container && !selfClosing) {
                ++depth;
                if (depth > deepest) deepest = depth;
            }
            at = end + 1;
        }
        at = xml.find('<', at);
    }
    return deepest;
}

std::optional<USBMuxdPropertyList> USBMuxdPropertyList::parse(std::span<const std::uint8_t> body) {
    if (body.empty() || body.size() > maxBodySize) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (text.starts_with("bplist")) return std::nullopt;
    const auto depth = xmlNestingDepth(text);
    if (!depth || *depth > maxDepth) return std::nullopt;
    plist_t root = nullptr;
    plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
    if (!root) return std::nullopt;
    return USBMuxdPropertyList(root);
}

void USBMuxdPropertyList::setString(const char* key, const std::string& value) {
    plist_dict_set_item(static_cast<plist_t>(root_), key, plist_new_string(value.c_str()));
}

void USBMuxdPropertyList::setInteger(const char* key, std::uint64_t value) {
    plist_dict_set_item(static_cast<plist_t>(root_), key, plist_new_uint(value));
}

std::optional<std::vector<std::uint8_t>> USBMuxdPropertyList::toXML() const {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(root_), &xml, &length);
    if (!xml) return std::nullopt;
    std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(xml),
                                    reinterpret_cast<const std::uint8_t*>(xml) + length);
    plist_to_xml_free(xml);
    return bytes;
}

}  // namespace ulvano
