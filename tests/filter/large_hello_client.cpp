// A TLS client (OpenSSL) whose ClientHello carries, before its server_name extension, one
// extension of a chosen size: OpenSSL writes custom extensions ahead of its own. It gives a real
// hello larger than one TCP segment with the server name past the first 1448 bytes, as modern
// browsers send with their large key shares.
//
// usage: large_hello_client PORT SERVER_NAME EXTENSION_BYTES  (connects to 127.0.0.1:PORT)

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr unsigned kExtensionType = 0xfe0d + 1; // unassigned

std::vector<unsigned char> payload;

int addExtension(SSL *, unsigned, unsigned, const unsigned char **out, size_t *outlen, X509 *,
                 size_t, int *, void *)
{
    *out = payload.data();
    *outlen = payload.size();
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: large_hello_client PORT SERVER_NAME EXTENSION_BYTES\n");
        return 2;
    }
    payload.assign(static_cast<size_t>(std::atoi(argv[3])), 0x5a);

    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr
        || SSL_CTX_add_custom_ext(ctx, kExtensionType, SSL_EXT_CLIENT_HELLO, addExtension,
                                  nullptr, nullptr, nullptr, nullptr)
            != 1) {
        std::fprintf(stderr, "large_hello_client: OpenSSL set-up failed\n");
        return 1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("large_hello_client: connect");
        return 1;
    }
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, argv[2]);
    SSL_connect(ssl); // fails once the listener has its bytes and closes
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(ctx);
    return 0;
}
