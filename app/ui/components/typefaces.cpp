/*
 * Builds the process-wide Typefaces once. For each of the two faces it tries the designed file
 * from the given directories, then the bundled resource, then the system's general font, so a
 * family name always results. registerAll keeps the object in a function-local static pointer and
 * never frees it. create hands that same object to QML with C++ ownership.
 */
#include "typefaces.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QStandardPaths>

#include <optional>

Q_LOGGING_CATEGORY(lcFonts, "pemra.Halvo.HalvoMac.fonts")

namespace halvo::ui {
namespace {

constexpr int kBookWeight = 400;
constexpr int kSemiBoldWeight = 600;

std::optional<QString> registerFile(const QString &path)
{
    const int id = QFontDatabase::addApplicationFont(path);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    // addApplicationFont returns -1 on failure, and an empty family list means nothing usable was
    // loaded, so both cases count as failure; when a file holds several families, only the first
    // is used.
    if (id < 0 || families.isEmpty()) {
        qCWarning(lcFonts, "could not register the font %s", qUtf8Printable(path));
        return std::nullopt;
    }
    return families.first();
}

std::optional<QString> registerDesigned(const QStringList &directories, const QString &name)
{
    // Directories are searched in order, with .ttf before .otf in each. The first file that exists
    // ends the search: if it fails to register, the result is nullopt and face falls back to the
    // bundled font.
    for (const QString &directory : directories) {
        for (const char *extension : {".ttf", ".otf"}) {
            const QString path = QDir(directory).filePath(name + QLatin1String(extension));
            if (QFile::exists(path))
                return registerFile(path);
        }
    }
    return std::nullopt;
}

Typefaces::Face face(const QStringList &directories, const QString &designed, const QString &bundled, int weight)
{
    // The requested weight is kept whichever source supplies the family.
    if (auto family = registerDesigned(directories, designed))
        return {*family, weight};
    if (auto family = registerFile(QStringLiteral(":/Halvo/Components/fonts/") + bundled))
        return {*family, weight};
    // Whatever the system offers still reads; the screens stay usable.
    return {QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(), weight};
}

Typefaces *&instance()
{
    // Starts null; registerAll sets it on its first call and it is never reset.
    static Typefaces *registered = nullptr;
    return registered;
}

} // namespace

QStringList Typefaces::defaultDirectories()
{
    QStringList directories;
    const QString configured = qEnvironmentVariable("HALVO_FONT_DIR");
    // An unset or empty variable adds no directory.
    if (!configured.isEmpty())
        directories << configured;
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        directories << QDir(data).filePath(QStringLiteral("halvo/fonts"));
    return directories;
}

Typefaces &Typefaces::registerAll(const QStringList &designedFontDirectories)
{
    // Only the first call registers fonts; the directories passed on later calls are ignored.
    if (!instance()) {
        instance() = new Typefaces(
            face(designedFontDirectories, QStringLiteral("SuisseIntl-Book"), QStringLiteral("Inter-Regular.otf"),
                 kBookWeight),
            face(designedFontDirectories, QStringLiteral("SuisseIntl-SemiBold"), QStringLiteral("Inter-SemiBold.otf"),
                 kSemiBoldWeight));
        qCInfo(lcFonts, "typefaces: %s (book), %s (semibold)", qUtf8Printable(instance()->_book.family),
               qUtf8Printable(instance()->_semiBold.family));
    }
    return *instance();
}

Typefaces *Typefaces::create(QQmlEngine *, QJSEngine *)
{
    // Both engine arguments are unused; every engine gets the same object.
    Typefaces *typefaces = &registerAll();
    // Process-wide; engines come and go (tests, screenshots) and must not delete it.
    QQmlEngine::setObjectOwnership(typefaces, QQmlEngine::CppOwnership);
    return typefaces;
}

} // namespace halvo::ui
