/*
 * Splits incoming bytes at newlines, carrying an unfinished line in _partial from one call to the
 * next.
 */
#include "filter/linux/request_framer.h"

namespace halvo::filtersvc {

bool RequestFramer::receive(std::string_view bytes, std::vector<std::string> &lines)
{
    while (!bytes.empty()) {
        const auto newline = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, newline);
        // The limit counts bytes without the newline: with a limit of 4, "abcd\n" passes and
        // "abcde" fails before its newline arrives; lines already completed stay in lines.
        if (_partial.size() + piece.size() > _max)
            return false;
        _partial.append(piece);
        if (newline == std::string_view::npos)
            return true;
        lines.push_back(std::move(_partial));
        _partial.clear();
        bytes.remove_prefix(newline + 1);
    }
    return true;
}

} // namespace halvo::filtersvc
