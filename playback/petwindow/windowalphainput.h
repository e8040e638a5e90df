#pragma once

#include <QJsonObject>
#include <QObject>

#include <functional>
#include <memory>

class InputDiagnostics;
class QWindow;
class WindowInputSystem;

// Puts the input policy on a transparent pet window and takes it off again: clicks on fully
// transparent pixels pass through, a click never activates the window, the end of the mouse capture
// is reported to the owner, and the style is verified at fixed moments and restored on detach.
class WindowAlphaInput : public QObject
{
    Q_OBJECT

public:
    static constexpr quint32 SubclassId = 0x50455441;

    WindowAlphaInput(InputDiagnostics *recorder, std::unique_ptr<WindowInputSystem> system,
                     QObject *parent = nullptr);
    ~WindowAlphaInput() override;

    // Set by the owner before attach.
    std::function<void()> captureEnded;
    std::function<void()> captureReleased;

    // Throws std::runtime_error "<step> failed (Win32 <code>)"; the owner then calls detach.
    void attach(QWindow *window);
    void detach();
    void noteSoftwareFlush();
    QJsonObject report() const;

    // The attached window's position as the window system has it.
    QPoint windowPosition() const;

    QString error() const;
    quint64 flushedFrames() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Private;
    std::unique_ptr<Private> d;
};
