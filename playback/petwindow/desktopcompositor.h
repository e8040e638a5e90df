#pragma once

#include <QObject>

#include <memory>

// Whether the desktop blends a translucent window with what lies behind it. On X that holds while a
// compositing manager owns _NET_WM_CM_S<screen>; without one X shows each pixel's colour as it is, so a
// transparent pixel is black. Every other platform composites. One per program.
class DesktopCompositor final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY changed)

public:
    // The program's instance, made on first use; null before the application object exists.
    static DesktopCompositor *instance();
    ~DesktopCompositor() override;

    bool active() const;

signals:
    void changed();

private:
    DesktopCompositor();

    class Private;
    std::unique_ptr<Private> d;
};
