// halvo-update-feed: makes the signing key and the signed update feed from built packages.
#include "feed_commands.h"

#include <QCoreApplication>

#include <cstring>

namespace {

// Printed for help on stdout and for an unknown or missing command on stderr. The option details
// of each command come from its own --help.
constexpr const char *kUsage =
    "usage: halvo-update-feed COMMAND [OPTIONS]\n\n"
    "  keygen --secret-key FILE         make a signing key; prints its public key\n"
    "  public-key --secret-key FILE     print the public key of a signing key\n"
    "  make --secret-key FILE --base-url URL --output FEED [--title TITLE] PACKAGE.deb...\n"
    "                                   write FEED and FEED.sig for the packages\n"
    "  verify --public-key KEY FEED [PACKAGE.deb...]\n"
    "                                   check FEED.sig, the feed, and each package against it\n\n"
    "Release notes for PACKAGE.deb are read from PACKAGE.deb.notes (plain text) when present.\n";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Dropping the program name leaves the command and its arguments; the command is taken off, so
    // each run function sees only its own options.
    QStringList args = QCoreApplication::arguments().mid(1);
    const QString command = args.isEmpty() ? QString() : args.takeFirst();
    if (command == QLatin1String("keygen"))
        return halvo::updatefeed::runKeygen(args, stdout, stderr);
    if (command == QLatin1String("public-key"))
        return halvo::updatefeed::runPublicKey(args, stdout, stderr);
    if (command == QLatin1String("make"))
        return halvo::updatefeed::runMake(args, stdout, stderr);
    if (command == QLatin1String("verify"))
        return halvo::updatefeed::runVerify(args, stdout, stderr);
    // "help" and "--help" exit with 0. Any other word, or no command at all, exits with 2, the
    // same status the commands use for bad usage.
    const bool help = command == QLatin1String("--help") || command == QLatin1String("help");
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 2;
}
