/*
 * Builds a whole font file in memory. Each block writes one table through a big-endian Writer and
 * stores it under its tag; the closing loop pads and checksums the tables and puts a directory in
 * front of them. The tables depend on each other: hhea, hmtx, loca and maxp share one glyph count,
 * and the cmap numbering decides which width a digit gets.
 */
#pragma once

// A TrueType font made for tests: the digits 0-9 only, without outlines, every digit as wide as
// the others but "1", which is narrower, as in a font with proportional figures. Such a font
// shows whether a text keeps equal-width digits whatever font the desktop gives it.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace ulvano::testing {

// Also written into name records 1 and 4 below, so the loaded font goes by this family. Keep it
// Latin-1, as it is read with fromLatin1().
inline constexpr const char* unevenDigitsFamily = "Uneven Digits";

inline QByteArray unevenDigitsFont() {
    struct Writer {
        QByteArray bytes;
        // High byte first, as the font format wants it. Bits above the low 16 are dropped, so
        // 0x10000 - 200 is written as 0xFF38, which a reader takes as the signed value -200.
        void u16(std::uint32_t value) {
            bytes.append(static_cast<char>((value >> 8) & 0xff));
            bytes.append(static_cast<char>(value & 0xff));
        }
        void u32(std::uint32_t value) {
            u16(value >> 16);
            u16(value & 0xffff);
        }
        void zeros(int count) { bytes.append(QByteArray(count, '\0')); }
    };
    constexpr int glyphs = 11;  // .notdef, then "0" to "9"
    // In units of 1/1000 em, as head sets 1000 units per em. Glyph 0 is .notdef, so glyph 2 is the
    // digit "1".
    const auto advance = [](int glyph) { return glyph == 2 ? 300 : 600; };

    // Add tables in ascending tag order, capitals first: the directory keeps this order and must
    // be sorted.
    std::vector<std::pair<const char*, QByteArray>> tables;
    {
        Writer os2;
        os2.u16(4), os2.u16(550), os2.u16(400), os2.u16(5), os2.u16(0);
        os2.zeros(8 * 2 + 2 * 2 + 2 + 10);  // sub- and superscripts, strikeout, class, PANOSE
        os2.u32(1), os2.u32(0), os2.u32(0), os2.u32(0);  // Basic Latin
        os2.bytes.append("TEST");
        os2.u16(0x40), os2.u16(0x30), os2.u16(0x39);  // regular; first and last character
        os2.u16(800), os2.u16(0x10000 - 200), os2.u16(0), os2.u16(800), os2.u16(200);
        os2.u32(1), os2.u32(0);  // Latin 1
        os2.u16(500), os2.u16(700), os2.u16(0), os2.u16(0x20), os2.u16(0);
        tables.emplace_back("OS/2", os2.bytes);
    }
    {
        Writer cmap;  // Windows Unicode, format 4: "0"-"9" to glyphs 1-10
        cmap.u16(0), cmap.u16(1), cmap.u16(3), cmap.u16(1), cmap.u32(12);
        cmap.u16(4), cmap.u16(32), cmap.u16(0), cmap.u16(4), cmap.u16(4), cmap.u16(1), cmap.u16(0);
        cmap.u16(0x39), cmap.u16(0xffff), cmap.u16(0), cmap.u16(0x30), cmap.u16(0xffff);
        // Glyph = code + delta modulo 65536: 0x30 + 0xFFD1 gives 1, and 0x39 gives 10. The closing
        // 0xFFFF segment that format 4 requires has delta 1 and so lands on glyph 0.
        cmap.u16((1 - 0x30) & 0xffff), cmap.u16(1), cmap.u16(0), cmap.u16(0);
        tables.emplace_back("cmap", cmap.bytes);
    }
    tables.emplace_back("glyf", QByteArray(4, '\0'));
    {
        Writer head;
        head.u32(0x10000), head.u32(0x10000), head.u32(0), head.u32(0x5F0F3CF5), head.u16(0x000B), head.u16(1000);
        head.zeros(16);  // created, modified
        head.u16(0), head.u16(0x10000 - 200), head.u16(600), head.u16(800);
        head.u16(0), head.u16(8), head.u16(2), head.u16(0), head.u16(0);
        tables.emplace_back("head", head.bytes);
    }
    {
        Writer hhea;
        hhea.u32(0x10000), hhea.u16(800), hhea.u16(0x10000 - 200), hhea.u16(0), hhea.u16(600);
        hhea.zeros(3 * 2);
        hhea.u16(1), hhea.u16(0), hhea.u16(0);
        hhea.zeros(4 * 2);
        hhea.u16(0), hhea.u16(glyphs);
        tables.emplace_back("hhea", hhea.bytes);
    }
    {
        Writer hmtx;
        for (int glyph = 0; glyph < glyphs; ++glyph) hmtx.u16(advance(glyph)), hmtx.u16(0);
        tables.emplace_back("hmtx", hmtx.bytes);
    }
    // One entry more than there are glyphs, since a glyph's length is the next offset minus its
    // own. Two bytes per entry match the short loca format (0) set in head.
    tables.emplace_back("loca", QByteArray((glyphs + 1) * 2, '\0'));  // no outlines
    {
        Writer maxp;
        maxp.u32(0x10000), maxp.u16(glyphs), maxp.zeros(4 * 2), maxp.u16(2), maxp.zeros(8 * 2);
        tables.emplace_back("maxp", maxp.bytes);
    }
    {
        const std::array<std::pair<int, QString>, 4> names{{{1, QString::fromLatin1(unevenDigitsFamily)},
                                                            {2, QStringLiteral("Regular")},
                                                            {4, QString::fromLatin1(unevenDigitsFamily)},
                                                            {6, QStringLiteral("UnevenDigits")}}};
        Writer name;
        Writer strings;
        name.u16(0), name.u16(names.size()), name.u16(6 + 12 * names.size());
        for (const auto& [id, text] : names) {
            name.u16(3), name.u16(1), name.u16(0x409), name.u16(id);
            // Both count bytes. The offset is read before the text is appended: 0 for the family
            // (26 bytes), then 26 for "Regular".
            name.u16(text.size() * 2), name.u16(strings.bytes.size());
            for (const QChar c : text) strings.u16(c.unicode());
        }
        tables.emplace_back("name", name.bytes + strings.bytes);
    }
    {
        Writer post;
        post.u32(0x30000), post.u32(0), post.u16(0x10000 - 100), post.u16(50), post.zeros(5 * 4);
        tables.emplace_back("post", post.bytes);
    }

    Writer font;
    const auto count = static_cast<std::uint32_t>(tables.size());
    // The search fields 128 and 3 fit 8 to 15 tables (8 * 16, and 8 = 2^3); with the 10 here the
    // last field is 32.
    font.u32(0x10000), font.u16(count), font.u16(128), font.u16(3), font.u16(count * 16 - 128);
    std::uint32_t offset = 12 + 16 * count;
    QByteArray data;
    for (const auto& [tag, table] : tables) {
        // Checksums add up 4-byte words and tables start on 4-byte boundaries, so the body is
        // padded, while the directory records the unpadded length: head has 54 bytes but takes 56.
        QByteArray padded = table;
        while (padded.size() % 4 != 0) padded.append('\0');
        std::uint32_t sum = 0;
        for (qsizetype at = 0; at < padded.size(); at += 4) {
            sum += std::uint32_t(std::uint8_t(padded[at])) << 24 | std::uint32_t(std::uint8_t(padded[at + 1])) << 16 |
                   std::uint32_t(std::uint8_t(padded[at + 2])) << 8 | std::uint8_t(padded[at + 3]);
        }
        font.bytes.append(tag, 4);
        font.u32(sum), font.u32(offset), font.u32(static_cast<std::uint32_t>(table.size()));
        offset += static_cast<std::uint32_t>(padded.size());
        data += padded;
    }
    return font.bytes + data;
}

}  // namespace ulvano::testing
