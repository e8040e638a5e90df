// Saves what the X server shows of a window (found by its title) and a margin around it, as a PNG.
// Waits until the window is mapped and takes input somewhere, so the first frame has been painted.
// Usage: mipo_pet_snapshot <title> <output.png> [seconds to wait, default 20]
#include "x11probe.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: mipo_pet_snapshot <title> <output.png> [seconds]\n");
        return 2;
    }
    const QString title = arguments.at(1);
    const QString output = arguments.at(2);
    const int seconds = arguments.size() > 3 ? arguments.at(3).toInt() : 20;

    X11Probe probe;
    if (!probe.isOpen()) {
        std::fprintf(stderr, "no X display\n");
        return 3;
    }
    QDeadlineTimer deadline(seconds * 1000);
    unsigned long window = 0;
    while (!deadline.hasExpired()) {
        window = probe.findWindow(title);
        if (window && probe.inputFootprint(window).contains('\1'))
            break;
        window = 0;
        QThread::msleep(100);
    }
    if (!window) {
        std::fprintf(stderr, "window \"%s\" did not show a frame within %d s\n", qPrintable(title), seconds);
        return 4;
    }
    QThread::msleep(300); // let the next frames land
    const QRect area = probe.geometry(window).adjusted(-16, -16, 16, 16);
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                      area.height()).toImage();
    if (shot.isNull() || !shot.save(output, "PNG")) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(output));
        return 5;
    }
    const QRect geometry = probe.geometry(window);
    std::printf("%s: window %dx%d at %d,%d\n", qPrintable(output), geometry.width(), geometry.height(),
                geometry.x(), geometry.y());
    return 0;
}
