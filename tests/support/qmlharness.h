#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

#include <QPointF>
#include <QSize>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace MipoTest {

// The first item named objectName in the visual tree below root (root included), popups too.
QQuickItem *findItem(QQuickItem *root, const QString &objectName);
// A left click at pos in the item's own coordinates (its centre when pos is null).
void clickItem(QQuickItem *item, QPointF pos = QPointF(-1, -1));

// Loads QML from the built resources with chosen context properties and records every warning
// printed while it lives (QML errors and any other Qt warning), so a test can fail on the first one.
class QmlHarness
{
public:
    QmlHarness();
    ~QmlHarness();
    QmlHarness(const QmlHarness &) = delete;
    QmlHarness &operator=(const QmlHarness &) = delete;

    // Main.qml: the entry, qrc:/mipo/ui/<bundle digest>/Main.qml; any other file: where it lies among the
    // QML modules (a file that is in none lies in the control kit's folder).
    static QUrl uiUrl(const QString &fileName);

    QQmlEngine *engine() const;

    // The object is owned by the harness; null (with the errors recorded as warnings) on failure.
    QObject *create(const QUrl &url, const QVariantMap &initialProperties = {});
    // QML text loaded as if it were the file `fileName` of the control kit, so the kit's names resolve.
    QObject *createFromData(const QByteArray &qml, const QString &fileName = QStringLiteral("HarnessScene.qml"));

    // Puts the item into a new shown window of the given size (the item's size when empty) and
    // waits for its first exposure; the window is owned by the harness.
    QQuickWindow *host(QQuickItem *item, const QSize &size = {});

    QStringList warnings() const;
    void clearWarnings();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace MipoTest
