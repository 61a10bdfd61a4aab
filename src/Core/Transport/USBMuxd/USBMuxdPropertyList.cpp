#include "Core/Transport/USBMuxd/USBMuxdPropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <utility>

namespace ulvano {
namespace {

constexpr std::string_view kWhitespace = " \t\r\n";

// Reads XML the way libplist's parser does, so that the depth it counts is the depth of the
// tree libplist would build: the same sections are skipped, by the same rules (a double
// quote inside a processing instruction, a DOCTYPE or a tag's attributes hides everything up
// to the next double quote; a processing instruction ends at the first "?>" counted from its
// own "?"). Whatever libplist would stop at with an error is refused here; refusing is always
// safe, counting too little never is.
class NestingScanner {
public:
    explicit NestingScanner(std::string_view xml) : xml_(xml) {}

    std::optional<std::size_t> run() {
        // The depth the next container would open at; it only falls at the closing tag of a
        // container, which libplist either matches (one level up) or refuses.
        std::size_t depth = 0;
        std::size_t deepest = 0;
        bool haveRoot = false;
        for (;;) {
            skipWhitespace();
            if (atEnd()) return deepest;
            if (xml_[pos_] != '<') return std::nullopt;
            ++pos_;
            if (atEnd()) return std::nullopt;
            if (xml_[pos_] == '?') {
                // Searched from the "?" of "<?" itself, so "<?>" is a whole instruction.
                if (!findText("?>", true)) return std::nullopt;
                pos_ += 2;
                continue;
            }
            if (xml_[pos_] == '!') {
                if (!skipSpecial()) return std::nullopt;
                continue;
            }
            const std::size_t nameStart = pos_;
            if (!findAny(" \r\n\t<>", false)) return std::nullopt;
            std::string_view name = xml_.substr(nameStart, pos_ - nameStart);
            if (xml_[pos_] != '>' && !findAny("<>", true)) return std::nullopt;
            if (xml_[pos_] != '>') return std::nullopt;
            bool empty = false;
            if (xml_[pos_ - 1] == '/') {
                const std::size_t slash = pos_ - nameStart - 1;
                if (slash < name.size()) name = name.substr(0, slash);
                empty = true;
            }
            ++pos_;
            if (name == "plist" || name == "/plist") continue;
            if (name == "dict" || name == "array") {
                deepest = std::max(deepest, depth + 1);
                if (!empty) {
                    ++depth;
                } else if (!haveRoot) {
                    // An empty root still takes what follows as its children.
                    depth = 1;
                }
                haveRoot = true;
                continue;
            }
            if (name == "/dict" || name == "/array") {
                if (depth == 0) return std::nullopt;
                --depth;
                // The root is closed: libplist reads no further.
                if (depth == 0) return deepest;
                continue;
            }
            if (!isTextElement(name)) return std::nullopt;
            if (!empty && !skipText(name)) return std::nullopt;
            // A leaf as the first node is the whole list.
            if (!haveRoot) return deepest;
        }
    }

private:
    static bool isTextElement(std::string_view name) {
        for (const std::string_view text : {"key", "string", "integer", "real", "true", "false", "data", "date"})
            if (name == text) return true;
        return false;
    }

    bool atEnd() const { return pos_ >= xml_.size(); }
    bool startsWith(std::string_view text) const { return xml_.compare(pos_, text.size(), text) == 0; }

    void skipWhitespace() {
        while (!atEnd() && kWhitespace.find(xml_[pos_]) != std::string_view::npos) ++pos_;
    }

    // At a double quote: moves to the one that closes it.
    bool skipQuoted() {
        const std::size_t close = xml_.find('"', pos_ + 1);
        if (close == std::string_view::npos) return false;
        pos_ = close;
        return true;
    }

    // Moves to the next of `chars`.
    bool findAny(std::string_view chars, bool quotes) {
        for (; !atEnd(); ++pos_) {
            if (quotes && xml_[pos_] == '"' && !skipQuoted()) return false;
            if (chars.find(xml_[pos_]) != std::string_view::npos) return true;
        }
        return false;
    }

    // Moves to the start of the next `text`.
    bool findText(std::string_view text, bool quotes) {
        for (; pos_ + text.size() <= xml_.size(); ++pos_) {
            if (startsWith(text)) return true;
            if (quotes && xml_[pos_] == '"' && !skipQuoted()) return false;
        }
        return false;
    }

    // After "<" at "!": a comment or a DOCTYPE (with or without an internal subset).
    bool skipSpecial() {
        if (startsWith("!--")) {
            pos_ += 3;
            if (!findText("-->", false)) return false;
            pos_ += 3;
            return true;
        }
        if (!startsWith("!DOCTYPE")) return false;
        pos_ += 8;
        for (;;) {
            if (!findAny(" \t\r\n[>", true)) return false;
            if (xml_[pos_] == '>') {
                ++pos_;
                return true;
            }
            if (xml_[pos_] == '[') break;
            skipWhitespace();
        }
        if (!findText("]>", true)) return false;
        pos_ += 2;
        return true;
    }

    // The content of a text element up to and including its closing tag: text, comments and
    // CDATA sections only.
    bool skipText(std::string_view name) {
        for (;;) {
            const std::size_t open = xml_.find('<', pos_);
            if (open == std::string_view::npos) return false;
            pos_ = open + 1;
            if (atEnd()) return false;
            if (xml_[pos_] == '/') break;
            if (xml_[pos_] != '!') return false;
            ++pos_;
            if (pos_ + 1 >= xml_.size()) return false;
            if (startsWith("--")) {
                pos_ += 2;
                if (!findText("-->", false)) return false;
                pos_ += 3;
            } else if (startsWith("[CDATA[")) {
                pos_ += 7;
                if (!findText("]]>", false)) return false;
                pos_ += 3;
            } else {
                return false;
            }
        }
        ++pos_;
        if (!startsWith(name)) return false;
        pos_ += name.size();
        skipWhitespace();
        if (atEnd() || xml_[pos_] != '>') return false;
        ++pos_;
        return true;
    }

    std::string_view xml_;
    std::size_t pos_ = 0;
};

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
    return NestingScanner(xml).run();
}

std::size_t USBMuxdPropertyList::depth() const {
    // Walked with a stack of its own: the tree may come from anywhere.
    std::size_t deepest = 0;
    std::vector<std::pair<plist_t, std::size_t>> pending{{static_cast<plist_t>(root_), 1}};
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        if (!node) continue;
        const plist_type type = plist_get_node_type(node);
        if (type == PLIST_ARRAY) {
            deepest = std::max(deepest, level);
            const uint32_t size = plist_array_get_size(node);
            for (uint32_t i = 0; i < size; ++i) pending.emplace_back(plist_array_get_item(node, i), level + 1);
        } else if (type == PLIST_DICT) {
            deepest = std::max(deepest, level);
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &key, &item);
                free(key);
                if (!item) break;
                pending.emplace_back(item, level + 1);
            }
            free(iter);
        }
    }
    return deepest;
}

std::optional<USBMuxdPropertyList> USBMuxdPropertyList::parse(std::span<const std::uint8_t> body) {
    if (body.empty() || body.size() > maxBodySize) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (text.starts_with("bplist")) return std::nullopt;
    const auto depth = xmlNestingDepth(text);
    if (!depth || *depth > maxDepth) return std::nullopt;
    return parseUnchecked(text);
}

std::optional<USBMuxdPropertyList> USBMuxdPropertyList::parseUnchecked(std::string_view xml) {
    if (xml.empty() || xml.size() > UINT32_MAX) return std::nullopt;
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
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
