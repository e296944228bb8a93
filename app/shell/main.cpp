// halvo: the desktop app's entry. --headless runs it without window; subcommands login, logout,
// whoami; a halvo: URL as the only argument hands a browser sign-in callback to the running
// instance.

#include "cli.h"
#include "headless_app.h"
#include "log_handler.h"

#include "app/account/supabase_manager.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    halvo::shell::installLogHandler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvo"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("pemra.Halvo"));

    QStringList args = QCoreApplication::arguments().mid(1);
    const QString command = args.value(0);
    if (command.startsWith(QLatin1String("halvo:")))
        return halvo::shell::runCallbackHandOver(command);
    if (command == QLatin1String("--headless") && args.size() == 1) {
        halvo::shell::HeadlessApp headless;
        return headless.exec();
    }
    if (command != QLatin1String("login") && command != QLatin1String("logout") && command != QLatin1String("whoami")) {
        std::fputs("usage: halvo --headless | halvo login [--email E] [--password-stdin] | halvo logout | halvo whoami\n",
                    stderr);
        return 2;
    }
    args.removeFirst();

    halvo::account::AuthManager auth(halvo::account::SupabaseManager::shared().client().auth());
    QCoro::Task<int> task = command == QLatin1String("login")  ? halvo::shell::runLogin(auth, args)
                            : command == QLatin1String("logout") ? halvo::shell::runLogout(auth)
                                                                 : halvo::shell::runWhoami(auth);
    return QCoro::waitFor(task);
}
