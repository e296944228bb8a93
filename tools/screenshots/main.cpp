// halvo-screenshots: renders every registered screen state to a PNG, offscreen, with fixed data
// and a fixed clock; animations are stepped by a fixed amount so every run draws the same.
//   halvo-screenshots OUTPUT_DIR [--only NAME…] [--list]

#include "screenshot_registry.h"

#include "app/ui/components/typefaces.h"

#include <QAnimationDriver>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimeZone>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// Registers the statically linked QML modules, so their imports resolve without loading plugins
// from disk.
Q_IMPORT_QML_PLUGIN(Halvo_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Halvo_ContentPlugin)
Q_IMPORT_QML_PLUGIN(Halvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Halvo_UpdatePlugin)

namespace halvo::screenshots {

// One clock for every fixture, so times and durations render the same on each run.
QDateTime fixedNow()
{
    return QDateTime(QDate(2025, 3, 14), QTime(9, 41), QTimeZone::utc());
}

namespace {

// A warning from a screen's QML (a broken binding, a missing property) fails the run: the
// pictures double as a check that every screen loads cleanly.
int qmlWarnings = 0;
// Kept so every message still reaches the handler that was installed before.
QtMessageHandler previousHandler = nullptr;

void countQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only warnings whose text names a qrc:/ resource are counted; every message, counted or not,
    // is still passed on.
    if (type == QtWarningMsg && message.contains(QLatin1String("qrc:/")))
        ++qmlWarnings;
    previousHandler(type, context, message);
}

// Animation time that moves only when told to.
class SteppedAnimationDriver final : public QAnimationDriver {
public:
    // Moves animation time forward by ms and lets running animations advance to it.
    void step(qint64 ms)
    {
        _elapsed += ms;
        advance();
    }
    // The animation system reads its time here, so time moves only through step.
    qint64 elapsed() const override { return _elapsed; }

private:
    qint64 _elapsed = 0;
};

bool render(const State &state, const QString &directory, SteppedAnimationDriver &driver)
{
    // Declared before the view so it is destroyed after it: everything build parents to owner
    // outlives the QML that refers to it.
    QObject owner;
    const Scene scene = state.build(owner);
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    // prepare runs before the source is set, so whatever it installs exists when the QML loads.
    if (scene.prepare)
        scene.prepare(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    // Initial properties are given before the source, so the root object is created with them
    // already set.
    view.setInitialProperties(scene.properties);
    view.setSource(scene.qml);
    // A load error is printed and counts as a failed render; no image is written.
    if (view.status() != QQuickView::Ready || !view.rootObject()) {
        for (const QQmlError &error : view.errors())
            std::fprintf(stderr, "%s\n", qUtf8Printable(error.toString()));
        return false;
    }
    // Resized after loading, and the root object follows the view's size.
    view.resize(state.size);
    view.show();
    const auto settle = [&driver] {
        // Ninety frames of 16 ms is 1440 ms of animation time, the same for every state.
        for (int frame = 0; frame < 90; ++frame) {
            driver.step(16);
            QCoreApplication::processEvents();
        }
    };
    settle();
    // act works on a settled screen, and its results are settled again before the grab.
    if (scene.act) {
        scene.act(view);
        settle();
    }
    const QImage image = view.grabWindow();
    const QString path = QDir(directory).filePath(state.name + QStringLiteral(".png"));
    // A null grab and a failed save are both reported as a write failure.
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qUtf8Printable(path));
        return false;
    }
    std::printf("%s\n", qUtf8Printable(path));
    return true;
}

} // namespace
} // namespace halvo::screenshots

int main(int argc, char *argv[])
{
    using namespace halvo::screenshots;
    // Set before QGuiApplication exists, since the platform plugin is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders Halvo's screens to PNG files."));
    parser.addHelpOption();
    const QCommandLineOption only(QStringLiteral("only"), QStringLiteral("Render only this state."),
                                  QStringLiteral("name"));
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("List the states and exit."));
    parser.addOptions({only, list});
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("Directory for the PNG files."));
    parser.process(app);

    Registry registry;
    // Registration order is the order in which states are listed and rendered.
    addOnboardingStates(registry);
    addContentStates(registry);
    addUpdateStates(registry);
    if (parser.isSet(list)) {
        for (const State &state : registry.states())
            std::printf("%s\n", qUtf8Printable(state.name));
        return 0;
    }
    // showHelp exits the process with code 2 when there is not exactly one output directory.
    if (parser.positionalArguments().size() != 1) {
        parser.showHelp(2);
    }
    const QString directory = parser.positionalArguments().first();
    // mkpath also creates missing parent directories and succeeds if the directory already exists.
    if (!QDir().mkpath(directory)) {
        std::fprintf(stderr, "cannot create %s\n", qUtf8Printable(directory));
        return 1;
    }

    // Installed only after listing and argument checks, so only rendering is counted.
    previousHandler = qInstallMessageHandler(countQmlWarnings);
    halvo::ui::Typefaces::registerAll({});
    SteppedAnimationDriver driver;
    // Installed before the first render, so every state's animations run on stepped time.
    driver.install();
    // --only may be given several times; with none, every state is rendered.
    const QStringList wanted = parser.values(only);
    int failures = 0;
    int rendered = 0;
    for (const State &state : registry.states()) {
        if (!wanted.isEmpty() && !wanted.contains(state.name))
            continue;
        ++rendered;
        if (!render(state, directory, driver))
            ++failures;
    }
    // A --only name that matches nothing is an error rather than an empty success.
    if (rendered == 0) {
        std::fprintf(stderr, "no state matched\n");
        return 1;
    }
    if (qmlWarnings)
        std::fprintf(stderr, "%d QML warning(s)\n", qmlWarnings);
    // The exit code is 1 on any failed render or any QML warning.
    return failures || qmlWarnings ? 1 : 0;
}
