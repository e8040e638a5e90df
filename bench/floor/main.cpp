// The floor for the idle benchmark: a bare Qt Quick window as small as a pet program can be. One
// transparent, frameless, always-on-top window the size of the pet window animates a sprite sheet drawn
// here at start (a soft figure that breathes over a two-second loop, the shape of the pet's idle clip)
// at the idle clip's frame rate, with the software renderer.
//   mipo_bench_floor [--size PX] [--frames N] [--fps N]
// With --wakes MS[,MS...] it shows nothing and only runs timers of those intervals: the least a program
// that must wake that often can cost here.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQmlApplicationEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QTimer>

#include <cmath>

namespace {

QImage spriteSheet(int size, int frames)
{
    QImage sheet(size * frames, size, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::transparent);
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int frame = 0; frame < frames; ++frame) {
        const double phase = std::sin(2 * M_PI * frame / frames);
        const double body = size * (0.34 + 0.02 * phase);
        const QPointF centre(frame * size + size / 2.0, size * 0.58 - 4 * phase);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(236, 170, 120));
        painter.drawEllipse(centre, body, body * 0.9);
        painter.setBrush(QColor(90, 60, 50));
        painter.drawEllipse(centre + QPointF(-body * 0.35, -body * 0.2), size * 0.03, size * (0.03 - 0.02 * (phase > 0.9)));
        painter.drawEllipse(centre + QPointF(body * 0.35, -body * 0.2), size * 0.03, size * (0.03 - 0.02 * (phase > 0.9)));
        QPainterPath ear;
        ear.moveTo(centre + QPointF(-body * 0.8, -body * 0.4));
        ear.lineTo(centre + QPointF(-body * 0.6, -body * 1.15));
        ear.lineTo(centre + QPointF(-body * 0.2, -body * 0.8));
        ear.moveTo(centre + QPointF(body * 0.8, -body * 0.4));
        ear.lineTo(centre + QPointF(body * 0.6, -body * 1.15));
        ear.lineTo(centre + QPointF(body * 0.2, -body * 0.8));
        painter.setBrush(QColor(236, 170, 120));
        painter.drawPath(ear);
    }
    return sheet;
}

class SheetProvider final : public QQuickImageProvider
{
public:
    explicit SheetProvider(QImage sheet)
        : QQuickImageProvider(QQuickImageProvider::Image)
        , m_sheet(std::move(sheet))
    {
    }

    QImage requestImage(const QString &, QSize *size, const QSize &) override
    {
        if (size)
            *size = m_sheet.size();
        return m_sheet;
    }

private:
    QImage m_sheet;
};

int option(const QStringList &arguments, const QString &name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setAlphaBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--wakes")); at >= 0 && at + 1 < arguments.size()) {
        for (const QString &interval : arguments.at(at + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            auto *timer = new QTimer(&app);
            QObject::connect(timer, &QTimer::timeout, &app, [] {});
            timer->start(interval.toInt());
        }
        return app.exec();
    }
    const int size = option(arguments, QStringLiteral("--size"), 254);
    const int frames = option(arguments, QStringLiteral("--frames"), 24);
    const int fps = option(arguments, QStringLiteral("--fps"), 12);

    QQmlApplicationEngine engine;
    engine.addImageProvider(QStringLiteral("floor"), new SheetProvider(spriteSheet(size, frames)));
    engine.setInitialProperties({{QStringLiteral("spriteSize"), size},
                                 {QStringLiteral("spriteFrames"), frames},
                                 {QStringLiteral("spriteFps"), fps}});
    engine.loadData(R"(
import QtQuick
import QtQuick.Window
Window {
    required property int spriteSize
    required property int spriteFrames
    required property int spriteFps
    width: spriteSize
    height: spriteSize
    x: Screen.width - width - 24
    y: Screen.desktopAvailableHeight - height - 24
    color: "transparent"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    visible: true
    // One timer step per frame, as a pet's clip timer would, and nothing drawn in between.
    property int frame: 0
    Timer {
        interval: Math.round(1000 / spriteFps)
        repeat: true
        running: true
        onTriggered: frame = (frame + 1) % spriteFrames
    }
    Image {
        source: "image://floor/sheet"
        x: -frame * spriteSize
        width: spriteSize * spriteFrames
        height: spriteSize
        smooth: false
    }
}
)");
    if (engine.rootObjects().isEmpty())
        return 2;
    return app.exec();
}
