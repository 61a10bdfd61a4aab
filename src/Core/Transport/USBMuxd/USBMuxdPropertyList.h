#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ulvano {

// A property-list dictionary read from or written to the usbmuxd daemon or a device's lockdown
// service, through libplist.
//
// Bodies from the wire are untrusted. libplist recurses once per nested container without a
// limit, so a body nested a few thousand levels deep (a few kilobytes) would exhaust the
// stack. Before libplist sees a body, parse() therefore checks its size and scans its XML
// markup for the nesting depth, refusing anything deeper than maxDepth containers. Binary
// property lists are refused outright: the daemon and the lockdown service answer XML
// requests in XML, and a refused reply fails softly like any other malformed one.
class USBMuxdPropertyList final {
public:
    // The deepest nesting of dictionaries and arrays accepted.
    static constexpr std::size_t maxDepth = 64;
    // The largest body accepted (the lockdown service's own limit; usbmuxd replies are far smaller).
    static constexpr std::size_t maxBodySize = 0xFFFFF;

    // A borrowed view of one node of a parsed list; valid while its list lives.
    class Node {
    public:
        bool isDictionary() const;
        // The number of entries of a dictionary; 0 for anything else.
        std::size_t count() const;
        // The text under `key` of a dictionary; nothing when absent or not text.
        std::optional<std::string> string(const char* key) const;
        // The integer under `key` of a dictionary, as a signed 64-bit number; nothing when
        // absent or not an integer.
        std::optional<std::int64_t> integer(const char* key) const;
        // The dictionary under `key` of a dictionary; nothing when absent or not a dictionary.
        std::optional<Node> dictionary(const char* key) const;

    private:
        friend class USBMuxdPropertyList;
        explicit Node(void* node) : node_(node) {}
        void* node_;
    };

    // An empty dictionary, to be filled and serialised.
    USBMuxdPropertyList();
    ~USBMuxdPropertyList();
    USBMuxdPropertyList(USBMuxdPropertyList&&) noexcept;
    USBMuxdPropertyList& operator=(USBMuxdPropertyList&&) noexcept;

    // Parses an untrusted body; nothing when it is too large, binary, nested too deeply, or
    // not a property list.
    static std::optional<USBMuxdPropertyList> parse(std::span<const std::uint8_t> body);

    // The deepest nesting of <dict> and <array> elements in the tree libplist would build from
    // XML text, read by libplist's own rules for processing instructions, comments, CDATA
    // sections, DOCTYPEs and quoted attribute text; nothing for markup libplist would stop
    // at with an error (cut off, unknown tags, stray text), which no daemon sends.
    static std::optional<std::size_t> xmlNestingDepth(std::string_view xml);

    // libplist alone, without the size and depth checks: only for text known to be small
    // (the checks' own tests compare the tree it builds with the scan).
    static std::optional<USBMuxdPropertyList> parseUnchecked(std::string_view xml);

    // The deepest nesting of dictionaries and arrays in this list (the root container is 1).
    std::size_t depth() const;

    // Appends an entry to a dictionary (keys keep the order they were set in).
    void setString(const char* key, const std::string& value);
    void setInteger(const char* key, std::uint64_t value);

    // The XML form (format 1.0); nothing when serialisation fails.
    std::optional<std::vector<std::uint8_t>> toXML() const;

    Node root() const { return Node(root_); }

private:
    explicit USBMuxdPropertyList(void* root) : root_(root) {}
    void* root_;
};

}  // namespace ulvano
