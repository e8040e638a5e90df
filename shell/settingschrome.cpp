/*
 * Colours the title bar of a settings window so that it matches the window's background colour.
 * Under high contrast, or when the high-contrast query fails, the title bar keeps the system's
 * default colours. installSettingsChrome attaches two helpers parented to the window:
 * SettingsChrome reacts to Qt window events and colour changes, and ThemeObserver reacts to native
 * Windows theme messages. Both helpers defer the work to a later event-loop pass and colour only a
 * visible window. A missing system is replaced by one that has no high-contrast answer and fails
 * every attribute write.
 */
#include "shell/settingschrome.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

namespace PetApp {

namespace {

class UnsupportedCaptionColours final : public CaptionColourSystem
{
public:
    std::optional<bool> highContrastEnabled() override { return std::nullopt; }
    bool setCaptionAttribute(QWindow *, int, quint32) override { return false; }
};

constexpr quint32 kCaptionTextColour = 0x003B3633u; // #33363b as a Windows colour value

// Packs the colour as 0x00BBGGRR. For example, #33363b gives red 0x33, green 0x36 and blue 0x3b,
// which is 0x003B3633, the same as the text constant above.
quint32 colourRef(const QColor &colour)
{
    return quint32(colour.red()) | (quint32(colour.green()) << 8) | (quint32(colour.blue()) << 16);
}

void applyIfVisible(const QPointer<QQuickWindow> &window, CaptionColourSystem &system)
{
    // The QPointer becomes null once the window is destroyed. A hidden window is skipped; its next
    // Show event schedules the work again.
    if (window && window->isVisible())
        applyCaptionColours(window, system);
}

class SettingsChrome final : public QObject
{
public:
    SettingsChrome(QQuickWindow *window, std::shared_ptr<CaptionColourSystem> system)
        : QObject(window), m_window(window), m_system(std::move(system))
    {
    }
    ~SettingsChrome() override = default;

    // Always returns false, so the window still handles every event itself; the filter only
    // watches.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WindowActivate:
        case QEvent::ApplicationPaletteChange:
        case QEvent::PlatformSurface:
            scheduleApply();
            break;
        default:
            break;
        }
        Q_UNUSED(watched);
        return false;
    }

    void applyNow() { applyIfVisible(m_window, *m_system); }

private:
    void scheduleApply()
    {
        // The zero timeout runs the work after the current event is fully handled. Because the
        // timer's context is this helper, a helper that has been destroyed never runs it.
        QTimer::singleShot(0, this, [this] { applyNow(); });
    }

    QPointer<QQuickWindow> m_window;
    std::shared_ptr<CaptionColourSystem> m_system;
};

class ThemeObserver final : public QObject, public QAbstractNativeEventFilter
{
public:
    ThemeObserver(QQuickWindow *window, std::shared_ptr<CaptionColourSystem> system)
        : QObject(window), m_window(window), m_system(std::move(system))
    {
    }
    // Unregisters from the application so that no native event reaches a destroyed filter.
    ~ThemeObserver() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        // The filter sees the native events of the whole application, so only Windows messages for
        // this visible window go further. Returning false leaves every message to Qt.
        if (eventType != "windows_generic_MSG" || !message || !m_window || !m_window->isVisible())
            return false;
        const auto *msg = static_cast<const NativeWindowMessage *>(message);
        if (msg->windowHandle != quintptr(m_window->winId()))
            return false;
        switch (msg->message) {
        case 0x0015: // WM_SYSCOLORCHANGE
        case 0x001A: // WM_SETTINGCHANGE
        case 0x031A: // WM_THEMECHANGED
        case 0x0320: // WM_DWMCOLORIZATIONCOLORCHANGED
            // As with SettingsChrome, the work is deferred and is tied to this object's lifetime.
            QTimer::singleShot(0, this, [this] { applyIfVisible(m_window, *m_system); });
            break;
        default:
            break;
        }
        return false;
    }

private:
    QPointer<QQuickWindow> m_window;
    std::shared_ptr<CaptionColourSystem> m_system;
};

void installThemeObserver(QQuickWindow *window, const std::shared_ptr<CaptionColourSystem> &system)
{
    // The observer is parented to the window, so it dies with the window and its destructor
    // removes the filter.
    auto *observer = new ThemeObserver(window, system);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installNativeEventFilter(observer);
}

} // namespace

std::shared_ptr<CaptionColourSystem> unsupportedCaptionColourSystem()
{
    return std::make_shared<UnsupportedCaptionColours>();
}

void applyCaptionColours(QQuickWindow *window, CaptionColourSystem &system)
{
    if (!window)
        return;
    // Only a definite "not high contrast" selects custom colours. A failed query or high contrast
    // leaves both attributes at systemDefaultColour.
    const std::optional<bool> highContrast = system.highContrastEnabled();
    quint32 caption = CaptionColourSystem::systemDefaultColour;
    quint32 text = CaptionColourSystem::systemDefaultColour;
    if (highContrast.has_value() && !*highContrast) {
        caption = colourRef(window->color());
        text = kCaptionTextColour;
    }
    // Failures are ignored: the title bar then simply keeps the system's colours.
    system.setCaptionAttribute(window, CaptionColourSystem::captionColourAttribute, caption);
    system.setCaptionAttribute(window, CaptionColourSystem::captionTextColourAttribute, text);
}

void installSettingsChrome(QQuickWindow *window, std::shared_ptr<CaptionColourSystem> system)
{
    if (!window)
        return;
    // A null system becomes the unsupported one, so the helpers below never dereference null.
    if (!system)
        system = unsupportedCaptionColourSystem();
    auto *chrome = new SettingsChrome(window, system);
    installThemeObserver(window, system);
    window->setIcon(QGuiApplication::windowIcon());
    window->installEventFilter(chrome);
    // A background colour change is applied at once rather than scheduled; applyNow still skips a
    // hidden window.
    QObject::connect(window, &QQuickWindow::colorChanged, chrome, [chrome] { chrome->applyNow(); });
    // A window that is already shown gets no further Show event, so it is coloured here.
    if (window->isVisible())
        chrome->applyNow();
}

} // namespace PetApp
