#pragma once
// Cuts a client's byte stream into request lines and enforces the line limit. Pure.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::filtersvc {

inline constexpr std::size_t kMaxRequestBytes = std::size_t(64) << 20;

class RequestFramer {
public:
    explicit RequestFramer(std::size_t maxLineBytes = kMaxRequestBytes) : _max(maxLineBytes) {}

    // Appends received bytes; complete lines (without '\n', a trailing '\r' kept) go to `lines`.
    // Returns false once a line passed the limit: the connection must answer and close.
    bool receive(std::string_view bytes, std::vector<std::string> &lines);
    bool hasPartialLine() const { return !_partial.empty(); }
    void setLimit(std::size_t maxLineBytes) { _max = maxLineBytes; }
    std::size_t limit() const { return _max; }

private:
    std::size_t _max;
    std::string _partial;
};

} // namespace halvo::filtersvc
