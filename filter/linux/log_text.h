#pragma once
// Text from outside (server names, list entries, tool messages) goes into the log as one line
// that shows what it held: control characters, line and paragraph separators and bidirectional
// controls would otherwise forge or hide log lines. Pure.

#include <string>
#include <string_view>

namespace halvo::filtersvc {

// Appends `text` with "\\" doubled, \n \r \t spelled so, other C0 controls, DEL and bytes that
// are not UTF-8 as \xNN, and C1 controls, U+2028, U+2029 and the bidirectional controls as
// \uNNNN. Everything else is kept as it is.
void appendEscapedLogText(std::string &out, std::string_view text);

} // namespace halvo::filtersvc
