#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ulvano {

// Enumerations whose raw text is also their display text, their identity and their stored
// form. Each one specialises RawTextEnumTraits with its cases in declaration order:
//
//   template <> struct RawTextEnumTraits<SourceCategory> {
//       static constexpr std::array cases{std::pair{SourceCategory::display, std::string_view("Displays")}, ...};
//   };
template <class E>
struct RawTextEnumTraits;

template <class E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [item, text] : RawTextEnumTraits<E>::cases)
        if (item == value) return text;
    return {};
}

// The identity of a case is its raw text.
template <class E>
constexpr std::string_view id(E value) {
    return rawValue(value);
}

// Exactly one of the raw texts, case-sensitive; anything else gives no value.
template <class E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& [item, raw] : RawTextEnumTraits<E>::cases)
        if (raw == text) return item;
    return std::nullopt;
}

template <class E>
concept RawTextEnumeration = std::is_enum_v<E> && requires { RawTextEnumTraits<E>::cases; };

// Every case in declaration order.
template <class E>
constexpr auto allCases() {
    std::array<E, RawTextEnumTraits<E>::cases.size()> result{};
    for (size_t i = 0; i < result.size(); ++i) result[i] = RawTextEnumTraits<E>::cases[i].first;
    return result;
}

}  // namespace ulvano

// Hashed by the raw text, the case's identity.
template <ulvano::RawTextEnumeration E>
struct std::hash<E> {
    std::size_t operator()(E value) const noexcept { return std::hash<std::string_view>{}(ulvano::rawValue(value)); }
};
