/*
 * Implements the four halvo-update-feed commands. Each run function parses its own options through
 * parse and required, returns 2 for bad usage, 1 when a file, key or package fails, and 0 on
 * success, and prints every failure to err. keygen writes a fresh secret key into a new private
 * file, which public-key and make read back through readSecretKey. make turns each package into a
 * signed AppcastItem with dpkg-deb, sorts the items newest first, and writes FEED and FEED.sig.
 * verify reads both back, opens them with a public key, then checks each named package against its
 * item.
 */
#include "feed_commands.h"

#include "app/update/appcast.h"
#include "app/update/signed_feed.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace halvo::updatefeed {
namespace {

using update::AppcastItem;
using update::Ed25519PublicKey;
using update::Ed25519SecretKey;

// Every message is one line, prefixed with the program name so it can be told apart from
// dpkg-deb's output.
void printError(std::FILE *err, const QString &message)
{
    std::fprintf(err, "halvo-update-feed: %s\n", qUtf8Printable(message));
}

// Parses `args` for one command; false (after saying why) when they do not fit.
bool parse(QCommandLineParser &parser, const char *command, const QStringList &args, std::FILE *err)
{
    // The parser is fresh for each command, so help is added here. The program name and command
    // are put in front of the arguments because QCommandLineParser::parse skips the first element,
    // and help output then names the command.
    parser.addHelpOption();
    if (!parser.parse(QStringList{QStringLiteral("halvo-update-feed ") + QLatin1String(command)} + args)) {
        printError(err, parser.errorText());
        return false;
    }
    // --help prints to stdout rather than `out` and ends the process at once with status 0.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        std::exit(0);
    }
    return true;
}

// An option given as an empty string counts as missing too. Callers test the result for emptiness,
// so they can call this for every option first and report all the missing ones together.
QString required(const QCommandLineParser &parser, const QString &option, std::FILE *err)
{
    const QString value = parser.value(option);
    if (value.isEmpty())
        printError(err, QStringLiteral("--%1 is required").arg(option));
    return value;
}

// The --secret-key FILE of a command that takes nothing else; empty (after saying why) otherwise.
QString onlySecretKeyOption(const char *command, const QStringList &args, std::FILE *err)
{
    // A parse failure has already been reported, so returning empty here lets callers treat it
    // like a missing key and exit with 2.
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("secret-key"), QStringLiteral("The secret key file."), QStringLiteral("file")});
    if (!parse(parser, command, args, err))
        return {};
    return required(parser, QStringLiteral("secret-key"), err);
}

Result<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(ErrorCode::Io, "cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    return file.readAll();
}

// Any read or write bit for group or others refuses the key before a byte is read: mode 0640
// fails, 0600 passes, and execute bits are not checked. A missing file skips this check and fails
// in readFile instead.
Result<Ed25519SecretKey> readSecretKey(const QString &path)
{
    const QFileInfo info(path);
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                        | QFileDevice::WriteOther;
    if (info.exists() && (info.permissions() & others))
        return fail(ErrorCode::PermissionDenied, "the secret key " + path.toStdString()
                                                     + " can be read by others; chmod 600 it");
    auto text = readFile(path);
    if (!text)
        return Unexpected<Error>{text.error()};
    return Ed25519SecretKey::fromBase64(QString::fromLatin1(*text));
}

// O_EXCL makes open fail with EEXIST when anything is already at `path`, so an existing key is
// never replaced. Mode 0600 is set at creation, so there is no moment when a new key is readable
// by others.
Result<void> writeNewPrivateFile(const QString &path, const QByteArray &contents)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(ErrorCode::Io, "cannot create " + path.toStdString() + ": " + std::strerror(errno)
                                       + (errno == EEXIST ? " (a key is never overwritten)" : ""));
    // A short write counts as a failure; fsync must also succeed, so a reported success means the
    // key has reached the disk.
    const bool written = ::write(fd, contents.constData(), size_t(contents.size())) == contents.size()
                         && ::fsync(fd) == 0;
    ::close(fd);
    if (!written)
        return fail(ErrorCode::Io, "cannot write " + path.toStdString());
    return {};
}

// QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed write
// leaves the previous feed or signature as it was.
Result<void> writeFile(const QString &path, const QByteArray &contents)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit())
        return fail(ErrorCode::Io, "cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    return {};
}

// The feed item of a built package: its control fields through dpkg-deb, its bytes signed.
Result<AppcastItem> itemForPackage(const QString &path, const QUrl &baseUrl, const Ed25519SecretKey &key)
{
    // "--" ends dpkg-deb's options, so a path that begins with '-' is still read as a file. The
    // output lines are package, version and architecture, and fields.value gives an empty string
    // for any line that is missing.
    QProcess dpkgDeb;
    dpkgDeb.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--show"),
                                               QStringLiteral("--showformat=${Package}\\n${Version}\\n${Architecture}\\n"),
                                               QStringLiteral("--"), path});
    // A timeout after 60 seconds, a crash and a nonzero exit all count as an unreadable package.
    if (!dpkgDeb.waitForFinished(60'000) || dpkgDeb.exitStatus() != QProcess::NormalExit || dpkgDeb.exitCode() != 0)
        return fail(ErrorCode::InvalidInput, path.toStdString() + " is not a readable Debian package: "
                                                 + dpkgDeb.readAllStandardError().trimmed().toStdString());
    const QStringList fields = QString::fromUtf8(dpkgDeb.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (fields.value(0) != QLatin1String("halvo"))
        return fail(ErrorCode::InvalidInput, path.toStdString() + " is not the halvo package");
    const QString version = fields.value(1);
    // The version is split at its last hyphen: "0.2.0-17" gives display "0.2.0" and build "17",
    // and "0.2.0-rc-3" gives "0.2.0-rc" and "3" before the validity checks run. With no hyphen the
    // build is empty and the package is refused; a colon marks an epoch, which is refused as well.
    const qsizetype hyphen = version.lastIndexOf(QLatin1Char('-'));
    AppcastItem item;
    item.version = {version.left(hyphen), hyphen < 0 ? QString() : version.mid(hyphen + 1)};
    if (hyphen < 0 || version.contains(QLatin1Char(':')) || !update::isValidDisplayVersion(item.version.display)
        || !update::isValidBuildNumber(item.version.build))
        return fail(ErrorCode::InvalidInput, path.toStdString() + " has version " + version.toStdString()
                                                 + "; expected <version>-<build> without an epoch");
    item.architecture = fields.value(2);
    item.title = QStringLiteral("Halvo ") + item.version.display;
    // Notes are optional, but a notes file that exists and cannot be read fails the package.
    if (QFileInfo::exists(path + QLatin1String(".notes"))) {
        auto notes = readFile(path + QLatin1String(".notes"));
        if (!notes)
            return Unexpected<Error>{notes.error()};
        item.releaseNotes = QString::fromUtf8(*notes).trimmed();
    }
    auto bytes = readFile(path);
    if (!bytes)
        return Unexpected<Error>{bytes.error()};
    QUrl base = baseUrl;
    if (!base.path().endsWith(QLatin1Char('/')))
        base.setPath(base.path() + QLatin1Char('/'));
    item.packageUrl = base.resolved(QUrl(QString::fromUtf8(QUrl::toPercentEncoding(QFileInfo(path).fileName()))));
    // The length and the signature both cover the whole package, read into memory.
    item.length = bytes->size();
    item.signature = key.sign(*bytes);
    return item;
}

} // namespace

int runKeygen(const QStringList &args, std::FILE *out, std::FILE *err)
{
    const QString path = onlySecretKeyOption("keygen", args, err);
    if (path.isEmpty())
        return 2;
    const Ed25519SecretKey key = Ed25519SecretKey::generate();
    // The file holds the base64 key and a newline. The public key is printed only after the file
    // is safely written, so a failure prints nothing on stdout.
    if (auto written = writeNewPrivateFile(path, key.toBase64().toLatin1() + '\n'); !written) {
        printError(err, QString::fromStdString(written.error().detail));
        return 1;
    }
    std::fprintf(out, "%s\n", qUtf8Printable(key.publicKey().toBase64()));
    return 0;
}

int runPublicKey(const QStringList &args, std::FILE *out, std::FILE *err)
{
    const QString path = onlySecretKeyOption("public-key", args, err);
    if (path.isEmpty())
        return 2;
    auto key = readSecretKey(path);
    if (!key) {
        printError(err, QString::fromStdString(key.error().detail));
        return 1;
    }
    std::fprintf(out, "%s\n", qUtf8Printable(key->publicKey().toBase64()));
    return 0;
}

// Bad options, a bad address and no packages all return 2 before the key is read; a bad key then
// fails before dpkg-deb runs even once.
int runMake(const QStringList &args, std::FILE *out, std::FILE *err)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("secret-key"), QStringLiteral("The secret key file."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("base-url"), QStringLiteral("The https address the packages are served from."),
                      QStringLiteral("url")});
    parser.addOption({QStringLiteral("output"), QStringLiteral("The feed file to write (and FEED.sig)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("title"), QStringLiteral("The feed's title."), QStringLiteral("text"),
                      QStringLiteral("Halvo")});
    parser.addPositionalArgument(QStringLiteral("packages"), QStringLiteral("Built halvo .deb files."), QStringLiteral("PACKAGE.deb..."));
    if (!parse(parser, "make", args, err))
        return 2;
    // All three are asked for before the check, so every missing option is reported in one run.
    const QString keyPath = required(parser, QStringLiteral("secret-key"), err);
    const QString baseText = required(parser, QStringLiteral("base-url"), err);
    const QString output = required(parser, QStringLiteral("output"), err);
    if (keyPath.isEmpty() || baseText.isEmpty() || output.isEmpty())
        return 2;
    // StrictMode rejects malformed text instead of repairing it. The address also needs a host and
    // an http or https scheme.
    const QUrl baseUrl(baseText, QUrl::StrictMode);
    if (!baseUrl.isValid() || baseUrl.host().isEmpty()
        || (baseUrl.scheme() != QLatin1String("https") && baseUrl.scheme() != QLatin1String("http"))) {
        printError(err, QStringLiteral("--base-url must be an http(s) address (the app fetches https only)"));
        return 2;
    }
    if (parser.positionalArguments().isEmpty()) {
        printError(err, QStringLiteral("name at least one package"));
        return 2;
    }
    auto key = readSecretKey(keyPath);
    if (!key) {
        printError(err, QString::fromStdString(key.error().detail));
        return 1;
    }
    std::vector<AppcastItem> items;
    // The first package that fails ends the run with 1, before any feed file is written.
    for (const QString &package : parser.positionalArguments()) {
        auto item = itemForPackage(package, baseUrl, *key);
        if (!item) {
            printError(err, QString::fromStdString(item.error().detail));
            return 1;
        }
        items.push_back(std::move(*item));
    }
    // Newest release first. stable_sort keeps the command-line order for releases that compare
    // equal.
    std::stable_sort(items.begin(), items.end(), [](const AppcastItem &a, const AppcastItem &b) {
        return update::compareReleases(a.version, b.version) > 0;
    });
    const QByteArray document = update::writeAppcast(parser.value(QStringLiteral("title")), items);
    // The signature is made over the same bytes written to FEED, so the two files only match when
    // both writes succeed.
    for (const auto &[path, contents] : {std::pair{output, document},
                                         std::pair{output + QLatin1String(".sig"), update::signatureFileText(*key, document)}}) {
        if (auto written = writeFile(path, contents); !written) {
            printError(err, QString::fromStdString(written.error().detail));
            return 1;
        }
    }
    for (const AppcastItem &item : items)
        std::fprintf(out, "%s %s-%s %s\n", qUtf8Printable(item.packageUrl.toString()), qUtf8Printable(item.version.display),
                     qUtf8Printable(item.version.build), qUtf8Printable(item.architecture));
    return 0;
}

int runVerify(const QStringList &args, std::FILE *out, std::FILE *err)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("public-key"), QStringLiteral("The publisher's public key (base64)."),
                      QStringLiteral("key")});
    parser.addPositionalArgument(QStringLiteral("feed"), QStringLiteral("The feed file (FEED.sig beside it)."));
    parser.addPositionalArgument(QStringLiteral("packages"), QStringLiteral("Packages to check against it."),
                                 QStringLiteral("[PACKAGE.deb...]"));
    if (!parse(parser, "verify", args, err))
        return 2;
    const QString keyText = required(parser, QStringLiteral("public-key"), err);
    QStringList files = parser.positionalArguments();
    // A missing key has already been reported by required, so only a missing feed needs its own
    // message here.
    if (keyText.isEmpty() || files.isEmpty()) {
        if (files.isEmpty())
            printError(err, QStringLiteral("name the feed file"));
        return 2;
    }
    // A public key that cannot be decoded is bad usage, so the exit status is 2.
    auto key = Ed25519PublicKey::fromBase64(keyText);
    if (!key) {
        printError(err, QString::fromStdString(key.error().detail));
        return 2;
    }
    // The first positional argument is the feed; whatever remains are the packages to check
    // against it.
    const QString feedPath = files.takeFirst();
    auto document = readFile(feedPath);
    auto signature = readFile(feedPath + QLatin1String(".sig"));
    if (!document || !signature) {
        // When both reads fail, the feed's error is the one reported.
        printError(err, QString::fromStdString((!document ? document : signature).error().detail));
        return 1;
    }
    auto items = update::openSignedFeed(*document, *signature, *key);
    if (!items) {
        printError(err, QString::fromStdString(items.error().detail));
        return 1;
    }
    std::fprintf(out, "%s: signature good, %zu releases\n", qUtf8Printable(feedPath), items->size());
    int status = 0;
    // Packages are matched to feed items by file name. QUrl::path decodes by default, so the
    // percent-encoding added by make is undone before the names are compared.
    for (const QString &package : files) {
        const QString name = QFileInfo(package).fileName();
        const auto item = std::find_if(items->begin(), items->end(), [&name](const AppcastItem &candidate) {
            return QFileInfo(candidate.packageUrl.path()).fileName() == name;
        });
        auto bytes = readFile(package);
        // A package with no item, an unreadable package and a failed check each set status 1, but
        // the loop goes on so that every package is reported.
        Result<void> verified = item == items->end() ? fail(ErrorCode::NotFound, "not in the feed")
                                : !bytes          ? Result<void>(Unexpected<Error>{bytes.error()})
                                                  : update::verifyPackage(*item, *bytes, *key);
        if (verified) {
            std::fprintf(out, "%s: length and signature good\n", qUtf8Printable(package));
        } else {
            printError(err, package + QLatin1String(": ") + QString::fromStdString(verified.error().detail));
            status = 1;
        }
    }
    return status;
}

} // namespace halvo::updatefeed
