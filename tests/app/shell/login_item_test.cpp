/*
 * Checks the login item toggle against FakeLoginItemService and the XDG autostart service against
 * real files in a temporary folder. LoginItem is built over a service and a QSettings. It reads
 * the service's status, makes a register or unregister call only when the requested state differs,
 * logs a failed call as a warning and emits isEnabledChanged. XdgAutostartLoginItemService writes,
 * reads and deletes one .desktop entry whose path comes from its options, and desktopExecValue
 * builds the quoted Exec value. QTest calls init before each test function, so every function gets
 * a fresh folder and settings file.
 */
#include "app/shell/fakes/fake_login_item_service.h"
#include "app/shell/linux/xdg_autostart_login_item_service.h"
#include "app/shell/login_item.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace halvo::shell;

// Registers the status enum with the meta-type system so it can serve as a QTest data column and
// be read back with QFETCH.
Q_DECLARE_METATYPE(halvo::shell::LoginItemStatus)

class LoginItemTest : public QObject {
    Q_OBJECT
private slots:
    void init();

    void setEnabledRegistersOnlyWhenNeeded_data();
    void setEnabledRegistersOnlyWhenNeeded();
    void logsFailedRegistrationAndShowsTheRealStatus();
    void enablesOnceOnly();

    void autostartEntryLifecycle();
    void switchedOffEntryCountsAsOff_data();
    void switchedOffEntryCountsAsOff();
    void reportsAnUnwritableAutostartFolder();
    void quotesTheProgramInExec_data();
    void quotesTheProgramInExec();

private:
    // Replaced by init before every test function, together with the settings file that lives
    // inside it.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QSettings> _settings;
};

void LoginItemTest::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    // The settings file sits in the temporary folder, so a value such as didAutoEnableLoginItem
    // written by one test function is never seen by the next.
    _settings = std::make_unique<QSettings>(_dir->filePath("halvo.ini"), QSettings::IniFormat);
}

void LoginItemTest::setEnabledRegistersOnlyWhenNeeded_data()
{
    // Each row gives the service's starting status, the requested state, how many register and
    // unregister calls LoginItem should make, and the state it should report afterwards.
    QTest::addColumn<LoginItemStatus>("status");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("registrations");
    QTest::addColumn<int>("unregistrations");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("on while off") << LoginItemStatus::NotRegistered << true << 1 << 0 << true;
    QTest::newRow("on while on") << LoginItemStatus::Enabled << true << 0 << 0 << true;
    QTest::newRow("off while on") << LoginItemStatus::Enabled << false << 0 << 1 << false;
    QTest::newRow("off while off") << LoginItemStatus::NotRegistered << false << 0 << 0 << false;
    // RequiresApproval reads as off, so asking for on makes one registration, and the item reads
    // as on afterwards.
    QTest::newRow("requires approval counts as off")
        << LoginItemStatus::RequiresApproval << true << 1 << 0 << true;
    // NotFound also reads as off, so switching off makes no unregister call.
    QTest::newRow("not found, switched off")
        << LoginItemStatus::NotFound << false << 0 << 0 << false;
}

void LoginItemTest::setEnabledRegistersOnlyWhenNeeded()
{
    QFETCH(LoginItemStatus, status);
    QFETCH(bool, on);
    QFETCH(int, registrations);
    QFETCH(int, unregistrations);
    QFETCH(bool, enabled);
    FakeLoginItemService service;
    service.current = status;
    LoginItem item(service, *_settings);
    // Before any call, only Enabled reads as on; every other status in the table reads as off.
    QCOMPARE(item.isEnabled(), status == LoginItemStatus::Enabled);
    item.setEnabled(on);
    QCOMPARE(service.registrations, registrations);
    QCOMPARE(service.unregistrations, unregistrations);
    QCOMPARE(item.isEnabled(), enabled);
}

void LoginItemTest::logsFailedRegistrationAndShowsTheRealStatus()
{
    FakeLoginItemService service;
    service.current = LoginItemStatus::RequiresApproval;
    // Registration fails, so setEnabled(true) logs the error detail and the item keeps reporting
    // off, with no change signalled.
    service.registerError = halvo::Error{halvo::ErrorCode::Io, "Could not write x: denied."};
    LoginItem item(service, *_settings);
    QSignalSpy changed(&item, &LoginItem::isEnabledChanged);
    // ignoreMessage fails the test if this exact warning is never printed.
    QTest::ignoreMessage(QtWarningMsg, "Halvo: login item register failed: Could not write x: denied.");
    item.setEnabled(true);
    QVERIFY(!item.isEnabled());
    QCOMPARE(changed.size(), 0);

    // The service now reports Enabled by itself. After the failed unregister the item reads as on,
    // and exactly one change is signalled in the whole test.
    service.current = LoginItemStatus::Enabled;
    service.unregisterError = halvo::Error{halvo::ErrorCode::Io, "busy"};
    QTest::ignoreMessage(QtWarningMsg, "Halvo: login item unregister failed: busy");
    item.setEnabled(false);
    QVERIFY(item.isEnabled());
    QCOMPARE(changed.size(), 1);
}

void LoginItemTest::enablesOnceOnly()
{
    FakeLoginItemService service;
    // Registration fails here, yet enableOnce still makes its single attempt and records
    // didAutoEnableLoginItem in the settings.
    service.registerError = halvo::Error{halvo::ErrorCode::Io, "denied"};
    LoginItem item(service, *_settings);
    QTest::ignoreMessage(QtWarningMsg, "Halvo: login item register failed: denied");
    item.enableOnce();
    QCOMPARE(service.registrations, 1);
    QCOMPARE(_settings->value("didAutoEnableLoginItem").toBool(), true);

    // A failed first registration is not retried, nor is a user's "off" overridden.
    service.registerError.reset();
    // A second LoginItem over the same settings acts as the next launch. The stored flag makes
    // enableOnce do nothing, even though registration would now succeed.
    LoginItem relaunched(service, *_settings);
    relaunched.enableOnce();
    QCOMPARE(service.registrations, 1);
    QVERIFY(!relaunched.isEnabled());
}

void LoginItemTest::autostartEntryLifecycle()
{
    const QString folder = _dir->filePath("config/autostart");
    // The options are the entry id, the autostart folder and the program path. The entry path is
    // the folder plus the id and .desktop.
    XdgAutostartLoginItemService service({"pemra.Halvo.HalvoMac", folder, "/opt/Halvo/bin/halvo"});
    QCOMPARE(service.entryPath(), folder + "/pemra.Halvo.HalvoMac.desktop");
    QCOMPARE(service.status(), LoginItemStatus::NotRegistered);
    // The nested config/autostart folder does not exist yet, so this succeeds only if registerItem
    // creates it before writing the entry.
    QVERIFY(service.registerItem());
    QCOMPARE(service.status(), LoginItemStatus::Enabled);
    QFile entry(service.entryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\nType=Application\n"));
    // The program path appears in double quotes, as desktopExecValue produces it.
    QVERIFY(text.contains("\nExec=\"/opt/Halvo/bin/halvo\"\n"));
    entry.close();
    QVERIFY(service.unregisterItem());
    QVERIFY(!QFile::exists(service.entryPath()));
    QCOMPARE(service.status(), LoginItemStatus::NotRegistered);
    QVERIFY(service.unregisterItem()); // nothing to remove is fine
}

void LoginItemTest::switchedOffEntryCountsAsOff_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<bool>("enabled");
    // Spaces around the equals sign still let Hidden = true switch the entry off.
    QTest::newRow("hidden") << QByteArray("Hidden = true\n") << false;
    QTest::newRow("gnome switch off") << QByteArray("X-GNOME-Autostart-enabled=false\n") << false;
    QTest::newRow("gnome switch on") << QByteArray("X-GNOME-Autostart-enabled=true\n") << true;
    QTest::newRow("not hidden") << QByteArray("Hidden=false\n") << true;
    // Both switches sit under a group other than [Desktop Entry], so they are ignored and the
    // entry counts as on.
    QTest::newRow("switch in another group")
        << QByteArray("[Desktop Action quit]\nHidden=true\nX-GNOME-Autostart-enabled=false\n") << true;
}

void LoginItemTest::switchedOffEntryCountsAsOff()
{
    QFETCH(QByteArray, lines);
    QFETCH(bool, enabled);
    const QString folder = _dir->filePath("autostart");
    XdgAutostartLoginItemService service({"app", folder, "/usr/bin/halvo"});
    // The entry is written by hand here, so its folder has to exist first.
    QVERIFY(QDir().mkpath(folder));
    QFile entry(service.entryPath());
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nExec=halvo\n" + lines);
    entry.close();
    QCOMPARE(service.status(), enabled ? LoginItemStatus::Enabled : LoginItemStatus::NotRegistered);

    // Even when one of these lines switches the entry off, turning it on works. The status reads
    // NotRegistered, so setEnabled(true) registers, and the check below then sees Enabled.
    LoginItem item(service, *_settings);
    item.setEnabled(true); // rewrites the entry switched on
    QVERIFY(item.isEnabled());
    QCOMPARE(service.status(), LoginItemStatus::Enabled);
}

void LoginItemTest::reportsAnUnwritableAutostartFolder()
{
    // A file where the folder should be: creating the folder fails, also for root.
    const QString blocked = _dir->filePath("autostart");
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    XdgAutostartLoginItemService service({"app", blocked + "/inner", "/usr/bin/halvo"});
    const auto registered = service.registerItem();
    QVERIFY(!registered);
    // The error detail names the folder that could not be created and ends with a full stop.
    QCOMPARE(QString::fromStdString(registered.error().detail),
             "Could not create the folder " + blocked + "/inner.");
}

void LoginItemTest::quotesTheProgramInExec_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/usr/bin/halvo" << "\"/usr/bin/halvo\"";
    QTest::newRow("space") << "/home/a b/halvo" << "\"/home/a b/halvo\"";
    // The program is /x/"$`\%/halvo. The expected value puts a backslash before each of ", $, `
    // and \, then doubles every backslash, doubles the % and wraps the whole path in double
    // quotes.
    QTest::newRow("reserved characters")
        << "/x/\"$`\\%/halvo" << "\"/x/\\\\\"\\\\$\\\\`\\\\\\\\%%/halvo\"";
}

void LoginItemTest::quotesTheProgramInExec()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(desktopExecValue(program), exec);
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(LoginItemTest)
#include "login_item_test.moc"
