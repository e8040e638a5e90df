#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <optional>

// How the room looks: following the daylight, a fixed look, or the weather of a chosen place; the fixed
// look's weather and phase; how much the room moves. The tools document, the core backup, the legacy
// converter, the weather record and the room's drawing read the same names, and the room card shows
// the same labels. The location is not part of it.
class RoomSettings
{
    Q_GADGET

public:
    enum class Mode { Daylight, Fixed, Weather };
    Q_ENUM(Mode)
    enum class Weather { Clear, Cloudy, Rain, Rainstorm, Snow, Fog };
    Q_ENUM(Weather)
    enum class Phase { Day, Dusk, Night };
    Q_ENUM(Phase)
    enum class Motion { Standard, Light, Off };
    Q_ENUM(Motion)

    // A new document's room.
    Mode mode = Mode::Daylight;
    Weather fixedWeather = Weather::Clear;
    Phase fixedPhase = Phase::Day;
    Motion motion = Motion::Standard;

    // The names as documents store them (each member's key in lower case), in the order the room card
    // shows them.
    static QString name(Mode value);
    static QString name(Weather value);
    static QString name(Phase value);
    static QString name(Motion value);
    static QStringList modeNames();
    static QStringList weatherNames();
    static QStringList phaseNames();
    static QStringList motionNames();
    // The member a stored name stands for (exact, case-sensitive); nothing for any other text.
    static std::optional<Mode> modeNamed(const QString &name);
    static std::optional<Weather> weatherNamed(const QString &name);
    static std::optional<Phase> phaseNamed(const QString &name);
    static std::optional<Motion> motionNamed(const QString &name);

    // The settings of the four stored names; nothing when one is not a member.
    static std::optional<RoomSettings> fromNames(const QString &mode, const QString &fixedWeather,
                                                 const QString &fixedPhase, const QString &motion);
    // The four keys mode, fixedWeather, fixedPhase and motion, by name.
    QVariantMap toMap() const;

    // The room card's labels: its buttons, and the caption of the look the room has now (the caption
    // of a cloudy room reads differently from the button that fixes it).
    static QString label(Mode value);
    static QString label(Weather value);
    static QString label(Phase value);
    static QString label(Motion value);
    static QString caption(Weather value);
    // For the room card: "modes", "weathers", "phases" and "motions", each a list of {value, label} in
    // the card's order, and "weatherCaptions" and "phaseCaptions", each a map from name to caption.
    static QVariantMap choices();
};
