#pragma once
// A stream buffer that hands each complete line to a function, so code that reports to
// std::cerr (the control server, the state files) goes through the service's log instead of
// writing to stderr on the verdict loop. Any thread.

#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace halvo::filtersvc {

class LineStreamBuffer final : public std::streambuf {
public:
    explicit LineStreamBuffer(std::function<void(std::string_view)> line) : _line(std::move(line)) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char *text, std::streamsize count) override
    {
        std::lock_guard lock(_mutex);
        for (std::streamsize i = 0; i < count; ++i) {
            if (text[i] != '\n') {
                _pending += text[i];
                continue;
            }
            _line(_pending);
            _pending.clear();
        }
        return count;
    }

private:
    std::function<void(std::string_view)> _line;
    std::mutex _mutex;
    std::string _pending;
};

} // namespace halvo::filtersvc
