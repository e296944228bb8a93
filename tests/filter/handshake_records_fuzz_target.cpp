// libFuzzer target over the gathering of a handshake cut into TLS records. The first byte picks
// a record size; the rest, taken as a handshake body, is cut into records of that size and
// gathered back: it must be the body again and read like the body sent in one record (same
// server name, same point at which the peek may decide). The input itself, gathered as it is,
// must stay within its bytes.

#include "filter/handshake_records.h"
#include "filter/server_name_parser.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using namespace halvo::filter;

std::vector<std::uint8_t> asRecords(std::span<const std::uint8_t> body, std::size_t size)
{
    std::vector<std::uint8_t> out;
    for (std::size_t start = 0; start < body.size(); start += size) {
        const std::size_t length = std::min(size, body.size() - start);
        out.insert(out.end(), {22, 3, 1, std::uint8_t(length >> 8), std::uint8_t(length)});
        out.insert(out.end(), body.begin() + std::ptrdiff_t(start), body.begin() + std::ptrdiff_t(start + length));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::span<const std::uint8_t> input(data, size);
    std::vector<std::uint8_t> storage;
    if (gatherHandshakeRecords(input, storage).size() > input.size())
        std::abort();
    (void)isHandshakeStartSettled(input);

    const auto body = input.subspan(1);
    const std::vector<std::uint8_t> whole = asRecords(body, body.size());
    const std::vector<std::uint8_t> split = asRecords(body, std::size_t(data[0] % 64) + 1);
    const auto gathered = gatherHandshakeRecords(split, storage);
    if (gathered.size() != whole.size() || !std::equal(gathered.begin() + 5, gathered.end(), body.begin()))
        std::abort();
    if (serverNameFromClientHello(gathered) != serverNameFromClientHello(whole))
        std::abort();
    if (isHandshakeStartSettled(split) != isHandshakeStartSettled(whole))
        std::abort();
    return 0;
}
