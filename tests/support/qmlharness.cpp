/*
 * Loads QML through a QQmlEngine set up with the program's modules, owns what it creates, and
 * gathers warnings into one list for the test to check. The constructor points a file-wide sink at
 * that list and installs a message handler, so Qt warnings, criticals and fatals land there beside
 * engine warnings and component errors; only one harness may hold the sink at a time. Created
 * objects and hosting windows are tracked by guarded pointers and deleted in the destructor before
 * the engine goes. Every access to the list takes the one file-wide mutex.
 */
#include "qmlharness.h"

#include "ui/qmlbundle.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtMath>

#include <cstdio>
#include <stdexcept>

namespace MipoTest {

namespace {

// Guards activeSink and the warning list, since Qt may call the message handler from any thread.
QMutex collectorMutex;
QStringList *activeSink = nullptr;
QtMessageHandler previousHandler = nullptr;

// Records only warning level and worse, then passes every message on to the handler installed
// before, if any.
void collectMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        QMutexLocker lock(&collectorMutex);
        if (activeSink)
            activeSink->append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// Depth first, parent before children in childItems order, so the first match on that walk wins; a
// null root gives null.
QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

void clickItem(QQuickItem *item, QPointF pos)
{
    // Any negative coordinate, as in the default (-1, -1), means the centre; a click at (0, 0) is
    // taken as given.
    if (pos.x() < 0 || pos.y() < 0)
        pos = QPointF(item->width() / 2, item->height() / 2);
    // The window gets the click at the point mapped to scene coordinates, so the item must already
    // sit in a shown window, such as one from host.
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, item->mapToScene(pos).toPoint());
}

class QmlHarness::Private
{
public:
    QStringList warnings;
    std::unique_ptr<QQmlEngine> engine;
    QList<QPointer<QObject>> objects;
    QList<QPointer<QQuickWindow>> windows;
};

QmlHarness::QmlHarness()
    : d(std::make_unique<Private>())
{
    {
        QMutexLocker lock(&collectorMutex);
        // Checked under the lock so two harnesses cannot both claim the sink; a second one throws
        // before touching the message handler.
        if (activeSink)
            throw std::logic_error("only one QmlHarness may record warnings at a time");
        activeSink = &d->warnings;
    }
    previousHandler = qInstallMessageHandler(collectMessage);
    // The program pins the Basic style before its engine exists; do the same here.
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    d->engine = std::make_unique<QQmlEngine>();
    PetApp::addQmlModules(*d->engine);
    // Engine warnings then come only through the warnings signal below, which both prints and
    // records them.
    d->engine->setOutputWarningsToStandardError(false);
    QObject::connect(d->engine.get(), &QQmlEngine::warnings, d->engine.get(), [this](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors) {
            const QString text = error.toString();
            std::fprintf(stderr, "QML warning: %s\n", qPrintable(text));
            QMutexLocker lock(&collectorMutex);
            d->warnings.append(text);
        }
    });
}

QmlHarness::~QmlHarness()
{
    // Objects go first, while the engine that made them still exists; a QPointer already null
    // because its object is gone makes the delete a no-op.
    for (const QPointer<QObject> &object : std::as_const(d->objects))
        delete object.data();
    for (const QPointer<QQuickWindow> &window : std::as_const(d->windows))
        delete window.data();
    d->engine.reset();
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    QMutexLocker lock(&collectorMutex);
    // Cleared last, which lets the next harness be built.
    activeSink = nullptr;
}

QUrl QmlHarness::uiUrl(const QString &fileName)
{
    // Other names are looked for in each module folder under the resource root, taking the first
    // folder in listing order that has the file, and the kit's folder when none does.
    if (fileName == QLatin1String("Main.qml"))
        return PetApp::qmlEntryUrl();
    const QDir modules(QStringLiteral(":/mipo/ui/Mipo"));
    for (const QString &module : modules.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo::exists(modules.filePath(module + QLatin1Char('/') + fileName)))
            return PetApp::qmlModuleFileUrl(QStringLiteral("Mipo/") + module + QLatin1Char('/') + fileName);
    }
    return PetApp::qmlModuleFileUrl(QStringLiteral("Mipo/Kit/") + fileName);
}

QQmlEngine *QmlHarness::engine() const
{
    return d->engine.get();
}

QObject *QmlHarness::create(const QUrl &url, const QVariantMap &initialProperties)
{
    QQmlComponent component(d->engine.get(), url);
    // A component that is not ready yields no object, handled the same as a failed creation.
    QObject *object = component.isReady() ? component.createWithInitialProperties(initialProperties) : nullptr;
    if (!object) {
        QMutexLocker lock(&collectorMutex);
        for (const QQmlError &error : component.errors())
            d->warnings.append(error.toString());
        // Creation can fail without any error, so a plain note keeps the failure visible in
        // warnings.
        if (component.errors().isEmpty())
            d->warnings.append(QStringLiteral("could not create ") + url.toString());
        return nullptr;
    }
    // C++ ownership keeps the JavaScript garbage collector from deleting the object; the
    // destructor deletes it instead.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    d->objects.append(object);
    return object;
}

QObject *QmlHarness::createFromData(const QByteArray &qml, const QString &fileName)
{
    QQmlComponent component(d->engine.get());
    // The URL of fileName gives imports and type names the folder that file would live in; the
    // default name is in no module, so it resolves in the kit's folder.
    component.setData(qml, uiUrl(fileName));
    QObject *object = component.isReady() ? component.create() : nullptr;
    if (!object) {
        QMutexLocker lock(&collectorMutex);
        for (const QQmlError &error : component.errors())
            d->warnings.append(error.toString());
        if (component.errors().isEmpty())
            d->warnings.append(QStringLiteral("could not create ") + fileName);
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    d->objects.append(object);
    return object;
}

QQuickWindow *QmlHarness::host(QQuickItem *item, const QSize &size)
{
    auto *window = new QQuickWindow;
    d->windows.append(window);
    // An invalid or empty size takes the item's size rounded up, at least 1 each way: an item of
    // 120.2 by 0 gets a 121 by 1 window.
    const QSize windowSize = size.isValid() && !size.isEmpty()
            ? size : QSize(qMax(1, qCeil(item->width())), qMax(1, qCeil(item->height())));
    window->resize(windowSize);
    window->setColor(QColor(QStringLiteral("#fbf9f4")));
    item->setParentItem(window->contentItem());
    window->show();
    // An exposure that never comes is recorded as a warning rather than failing here, so a test
    // checking warnings fails on it.
    if (!QTest::qWaitForWindowExposed(window)) {
        QMutexLocker lock(&collectorMutex);
        d->warnings.append(QStringLiteral("the test window was never exposed"));
    }
    return window;
}

QStringList QmlHarness::warnings() const
{
    QMutexLocker lock(&collectorMutex);
    return d->warnings;
}

void QmlHarness::clearWarnings()
{
    QMutexLocker lock(&collectorMutex);
    d->warnings.clear();
}

} // namespace MipoTest
