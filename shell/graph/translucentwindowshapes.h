#pragma once

#include <QObject>

#include <memory>

class QQuickWindow;

// Shapes each translucent window of the QML shell (the speech bubbles, the pet's dock, the quick
// shortcuts and the breathing window) with a TranslucentWindowShape: those that exist at once, and a
// window built later (the breathing window, the first time it opens) when it first shows. The pet's and
// the visitor's windows are shaped by their own controllers.
class TranslucentWindowShapes final : public QObject
{
    Q_OBJECT

public:
    explicit TranslucentWindowShapes(QObject *root);
    ~TranslucentWindowShapes() override;

    // Windows shaped so far.
    int count() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void shape(QQuickWindow *window);

    class Private;
    std::unique_ptr<Private> d;
};
