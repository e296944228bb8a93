#pragma once
// The app's two typefaces as the screens use them: the designed faces when their files are
// installed, otherwise the bundled open typeface (Inter, OFL) at the matching weights.
// Registered once at start, before the first screen loads; main thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace halvo::ui {

class Typefaces final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString bookFamily READ bookFamily CONSTANT)
    Q_PROPERTY(int bookWeight READ bookWeight CONSTANT)
    Q_PROPERTY(QString semiBoldFamily READ semiBoldFamily CONSTANT)
    Q_PROPERTY(int semiBoldWeight READ semiBoldWeight CONSTANT)
public:
    struct Face {
        QString family;
        int weight = 400;
    };

    // Registers "SuisseIntl-Book" and "SuisseIntl-SemiBold" (.ttf, then .otf) from the first
    // directory that holds them, and the bundled faces for whichever is missing. Later calls
    // return the first result.
    static Typefaces &registerAll(const QStringList &designedFontDirectories = defaultDirectories());
    // $HALVO_FONT_DIR, then <data dir>/halvo/fonts of the user and of the system.
    static QStringList defaultDirectories();
    // For the QML engine: the registered instance (registering the defaults when none is).
    static Typefaces *create(QQmlEngine *, QJSEngine *);

    QString bookFamily() const { return _book.family; }
    int bookWeight() const { return _book.weight; }
    QString semiBoldFamily() const { return _semiBold.family; }
    int semiBoldWeight() const { return _semiBold.weight; }

private:
    Typefaces(Face book, Face semiBold) : _book(std::move(book)), _semiBold(std::move(semiBold)) {}

    Face _book;
    Face _semiBold;
};

} // namespace halvo::ui
