#pragma once
// The settings file's name, as the loader opens it and as the folder's change
// records spell it.

#include <array>
#include <cstddef>
#include <string_view>

namespace qm {

inline constexpr char kSettingsFileName[] = "Quillmoor.ini";

namespace detail {
// The name is ASCII, so each of its characters is one UTF-16 unit.
inline constexpr auto kSettingsFileNameUnits = [] {
    std::array<char16_t, sizeof kSettingsFileName - 1> units{};
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(kSettingsFileName[i]);
    return units;
}();
}  // namespace detail

inline constexpr std::u16string_view kSettingsFileNameW{detail::kSettingsFileNameUnits.data(),
                                                        detail::kSettingsFileNameUnits.size()};

}  // namespace qm
