// The tray icon's two looks: only the blocking one has the light backdrop, and both show the mark.
#include "app/shell/tray_icon_art.h"

#include <QtTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Halvo_ComponentsPlugin)

using namespace halvo::shell;

class TrayIconArtTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blockingAddsTheBackdropOnly()
    {
        for (int size : {16, 22, 32, 64}) {
            const QImage idle = renderTrayIcon(TrayLook::Idle, size);
            const QImage blocking = renderTrayIcon(TrayLook::Blocking, size);
            QCOMPARE(idle.size(), QSize(size, size));
            // The mark's dark disc fills the middle of both.
            QVERIFY(qAlpha(idle.pixel(size * 3 / 4, size / 2)) > 200);
            QVERIFY(qAlpha(blocking.pixel(size * 3 / 5, size / 2)) > 200);
            // Between the mark and the edge: nothing when idle, translucent white when blocking.
            const QPoint rim(size / 2, int(size * 0.09));
            const QPoint edge(size / 2, 0);
            QCOMPARE(qAlpha(idle.pixel(edge)), 0);
            const QRgb backdrop = blocking.pixel(rim);
            QVERIFY2(qAlpha(backdrop) > 60 && qAlpha(backdrop) < 230, qPrintable(QString::number(size)));
            QCOMPARE(qRed(backdrop), qAlpha(backdrop)); // white (premultiplied)
        }
    }
};

QTEST_MAIN(TrayIconArtTest)
#include "tray_icon_art_test.moc"
