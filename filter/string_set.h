#pragma once
// A hash set of strings that can be searched with a std::string_view without building a string.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace halvo::filter {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept
    {
        return std::hash<std::string_view>{}(text);
    }
};

using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

} // namespace halvo::filter
