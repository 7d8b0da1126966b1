#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tz {

// The text (UTF-8) of the HTML named character reference `name`, given
// without its "&" and ";" ("amp", "ouml", "NotEqualTilde"); nothing when
// HTML names no such reference. Names are case-sensitive.
std::optional<std::string_view> htmlNamedEntity(std::string_view name);

// The longest name of a named character reference.
inline constexpr std::size_t kHtmlEntityNameMax = 31;

}  // namespace tz
