// libFuzzer target over the control socket's request framer: what a local user sends, arriving
// in pieces of any size. The first byte picks the line limit and the second the piece size. The
// lines must be the input's lines, none longer than the limit, and the framer must refuse the
// input exactly when a line passes the limit.

#include "filter/linux/request_framer.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using halvo::filtersvc::RequestFramer;
    if (size < 2)
        return 0;
    const std::size_t limit = std::size_t(data[0]) * 4 + 1;
    const std::size_t piece = std::size_t(data[1] % 32) + 1;
    const std::string_view bytes(reinterpret_cast<const char *>(data + 2), size - 2);

    RequestFramer framer(limit);
    std::vector<std::string> lines;
    bool withinLimit = true;
    for (std::size_t at = 0; at < bytes.size() && withinLimit; at += piece)
        withinLimit = framer.receive(bytes.substr(at, piece), lines);

    // The same lines, cut from the whole input at once.
    std::vector<std::string> expected;
    std::size_t start = 0;
    bool overLimit = false;
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string_view::npos; start = end + 1) {
        if (end - start > limit) {
            overLimit = true;
            break;
        }
        expected.emplace_back(bytes.substr(start, end - start));
    }
    overLimit = overLimit || bytes.size() - start > limit;
    if (lines != expected || withinLimit == overLimit)
        std::abort();
    return 0;
}
