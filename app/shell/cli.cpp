/*
 * Implements the login, logout and whoami subcommands and the terminal prompts they use. Logout
 * and whoami first try the running instance through the relay at the default socket path. They
 * fall back to the passed AuthManager only when no instance takes the request. Login signs in
 * locally and then tells any running instance to take the stored session over. Prompts are printed
 * only when input is a terminal.
 */
#include "cli.h"

#include "app/account/instance_relay.h"

#include <QCommandLineParser>
#include <QPointer>

#include <termios.h>
#include <unistd.h>

namespace halvo::shell {
namespace {

// How long the command line waits for the running Halvo's answer.
constexpr std::chrono::milliseconds kAskWait{10'000};

// Stops at a newline or at EOF, so a last line without a newline still counts and empty input
// gives an empty string. A trailing carriage return from CRLF input is dropped.
QString readRawLine(std::FILE *in)
{
    QByteArray line;
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in))
        line.append(char(c));
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

} // namespace

QString readLine(std::FILE *in, std::FILE *prompt, const char *label)
{
    // With piped input no prompt is written, so scripts get no stray text on the prompt stream.
    if (::isatty(::fileno(in))) {
        std::fputs(label, prompt);
        std::fflush(prompt);
    }
    return readRawLine(in);
}

QString readSecretLine(std::FILE *in, std::FILE *prompt, const char *label)
{
    const int fd = ::fileno(in);
    termios saved{};
    // Echo is switched off only when the input is a terminal and its attributes could be read.
    // Otherwise the line is read as it comes.
    const bool terminal = ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
    if (terminal) {
        std::fputs(label, prompt);
        std::fflush(prompt);
        termios quiet = saved;
        // Clearing ECHO hides the typed characters, and TCSAFLUSH discards any input typed before
        // the change.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    const QString line = readRawLine(in);
    // The saved attributes are put back after the read. The newline is printed because the user's
    // own Enter was not echoed.
    if (terminal) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        std::fputs("\n", prompt);
    }
    return line;
}

QCoro::Task<int> runLogin(account::AuthManager &auth, QStringList args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Signs in to your Halvo account with e-mail and password."));
    const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("The account's e-mail address."),
                                   QStringLiteral("address"));
    const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"),
                                           QStringLiteral("Read the password from standard input."));
    parser.addOptions({email, passwordStdin});
    parser.addHelpOption();
    // QCommandLineParser takes the first entry as the program name. For example, ["--email",
    // "a@b"] becomes ["halvo login", "--email", "a@b"].
    args.prepend(QStringLiteral("halvo login"));
    if (!parser.parse(args)) {
        std::fprintf(stderr, "halvo login: %s\n", qUtf8Printable(parser.errorText()));
        co_return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        co_return 0;
    }

    QString address = parser.value(email);
    if (address.isEmpty()) {
        // Without --email, both the address and the password would have to come from standard
        // input, so this combination exits with code 2.
        if (parser.isSet(passwordStdin)) {
            std::fputs("halvo login: --password-stdin needs --email\n", stderr);
            co_return 2;
        }
        address = readLine(stdin, stderr, "Email: ");
    }
    const QString password = readSecretLine(stdin, stderr, "Password: ");
    if (address.isEmpty() || password.isEmpty()) {
        std::fputs("halvo login: an e-mail address and a password are needed\n", stderr);
        co_return 2;
    }

    // The guard turns null if the AuthManager is destroyed while the sign-in is awaited. The
    // command then exits 1 without touching it.
    QPointer guard(&auth);
    co_await auth.signInWithEmail(address, password);
    if (!guard)
        co_return 1;
    // No user id after the awaited sign-in means it failed, and the manager's error message is
    // printed.
    if (!auth.userId()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(auth.errorMessageText()));
        co_return 1;
    }
    // A running Halvo takes the new session over from the store (and signs in, if it was out).
    (void)account::InstanceRelay::ask(account::InstanceRelay::defaultSocketPath(),
                                      account::InstanceRelay::kSessionChanged, kAskWait);
    // Falls back to the user id text when the account has no e-mail.
    std::printf("Signed in as %s\n", qUtf8Printable(auth.email().value_or(auth.userIdText())));
    co_return 0;
}

QCoro::Task<int> runLogout(account::AuthManager &auth)
{
    // A running Halvo signs out itself, so that it stops following sessions at once; it shares
    // the session store, so nothing is left to do here then.
    const auto handed = account::InstanceRelay::requestSignOut(account::InstanceRelay::defaultSocketPath());
    // This process signs out itself only when no running instance took the request.
    if (!handed)
        co_await auth.signOut();
    std::puts("Signed out");
    co_return 0;
}

QByteArray whoamiLine(const account::AuthManager &auth)
{
    // For example, a signed-in user gives "<id> <e-mail>" as UTF-8. Nobody signed in gives the
    // kNotSignedIn word, which runWhoami checks for.
    if (!auth.userId())
        return kNotSignedIn;
    return (auth.userIdText() + QLatin1Char(' ') + auth.emailText()).toUtf8();
}

QCoro::Task<int> runWhoami(account::AuthManager &auth)
{
    // The running Halvo answers from the session it holds: nothing here touches a token then.
    QByteArray line;
    // A truthy result means an instance answered within kAskWait, and its answer is the same line
    // whoamiLine builds there.
    if (const auto answered = account::InstanceRelay::ask(account::InstanceRelay::defaultSocketPath(),
                                                          account::InstanceRelay::kWhoami, kAskWait)) {
        line = answered.value();
    } else {
        co_await auth.restoreSession();
        line = whoamiLine(auth);
    }
    // The same sentinel is compared whether the line came from the relay or was built locally, so
    // both paths exit 1 when nobody is signed in.
    if (line == kNotSignedIn) {
        std::puts("Not signed in");
        co_return 1;
    }
    std::printf("%s\n", line.constData());
    co_return 0;
}

} // namespace halvo::shell
