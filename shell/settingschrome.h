#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

class QQuickWindow;
class QWindow;

namespace PetApp {

// What the title-bar colouring needs of the window system. On Windows this is the high-contrast
// query and the DWM caption attributes; elsewhere the facility is absent and reports failure.
class CaptionColourSystem
{
public:
    static constexpr int captionColourAttribute = 35;
    static constexpr int captionTextColourAttribute = 36;
    static constexpr quint32 systemDefaultColour = 0xFFFFFFFFu;

    virtual ~CaptionColourSystem() = default;
    // Empty when the query itself fails.
    virtual std::optional<bool> highContrastEnabled() = 0;
    virtual bool setCaptionAttribute(QWindow *window, int attribute, quint32 colourRef) = 0;
};

std::shared_ptr<CaptionColourSystem> unsupportedCaptionColourSystem();

// The Windows message that the theme observer inspects: the window handle and the message number.
struct NativeWindowMessage
{
    quintptr windowHandle = 0;
    quint32 message = 0;
};

void applyCaptionColours(QQuickWindow *window, CaptionColourSystem &system);
void installSettingsChrome(QQuickWindow *window, std::shared_ptr<CaptionColourSystem> system = {});

} // namespace PetApp
