/*
 * Gives the four room enums their stored names and their room-card labels. Names and parsing go
 * through StoredNames, in the order its name lists give, while the labels come from the switches
 * here. fromNames and toMap convert a whole setting to and from four names, and choices bundles
 * every option with its label for the card.
 */
#include "profile/roomsettings.h"

#include "storage/storednames.h"

#include <QtCore/QVariantList>

namespace {

// Builds one enum's card list in StoredNames order. Dereferencing member requires every listed
// name to parse back to its member.
template <typename E>
QVariantList roomChoices()
{
    QVariantList list;
    for (const QString &name : StoredNames::names<E>())
        list.append(QVariantMap {{QStringLiteral("value"), name},
                                 {QStringLiteral("label"), RoomSettings::label(*StoredNames::member<E>(name))}});
    return list;
}

} // namespace

// These accessors only forward to StoredNames, so the stored names and their order are defined
// there alone.
QString RoomSettings::name(Mode value) { return StoredNames::name(value); }
QString RoomSettings::name(Weather value) { return StoredNames::name(value); }
QString RoomSettings::name(Phase value) { return StoredNames::name(value); }
QString RoomSettings::name(Motion value) { return StoredNames::name(value); }
QStringList RoomSettings::modeNames() { return StoredNames::names<Mode>(); }
QStringList RoomSettings::weatherNames() { return StoredNames::names<Weather>(); }
QStringList RoomSettings::phaseNames() { return StoredNames::names<Phase>(); }
QStringList RoomSettings::motionNames() { return StoredNames::names<Motion>(); }
std::optional<RoomSettings::Mode> RoomSettings::modeNamed(const QString &name) { return StoredNames::member<Mode>(name); }
std::optional<RoomSettings::Weather> RoomSettings::weatherNamed(const QString &name) { return StoredNames::member<Weather>(name); }
std::optional<RoomSettings::Phase> RoomSettings::phaseNamed(const QString &name) { return StoredNames::member<Phase>(name); }
std::optional<RoomSettings::Motion> RoomSettings::motionNamed(const QString &name) { return StoredNames::member<Motion>(name); }

// All four names are parsed before any check. A single unknown name, such as a misspelled mode
// beside three valid ones, gives nullopt rather than a setting partly filled with defaults.
std::optional<RoomSettings> RoomSettings::fromNames(const QString &mode, const QString &fixedWeather,
                                                    const QString &fixedPhase, const QString &motion)
{
    const auto modeValue = modeNamed(mode);
    const auto weatherValue = weatherNamed(fixedWeather);
    const auto phaseValue = phaseNamed(fixedPhase);
    const auto motionValue = motionNamed(motion);
    if (!modeValue || !weatherValue || !phaseValue || !motionValue)
        return std::nullopt;
    return RoomSettings {*modeValue, *weatherValue, *phaseValue, *motionValue};
}

// The keys match the parameter names of fromNames, and each value is the member's stored name.
QVariantMap RoomSettings::toMap() const
{
    return QVariantMap {{QStringLiteral("mode"), name(mode)},
                        {QStringLiteral("fixedWeather"), name(fixedWeather)},
                        {QStringLiteral("fixedPhase"), name(fixedPhase)},
                        {QStringLiteral("motion"), name(motion)}};
}

// The trailing empty string is reached only by a value outside the enumerators, such as one cast
// from an integer. The same holds for the other label switches and for caption.
QString RoomSettings::label(Mode value)
{
    switch (value) {
    case Mode::Daylight: return QStringLiteral("跟随昼夜");
    case Mode::Fixed: return QStringLiteral("固定氛围");
    case Mode::Weather: return QStringLiteral("跟随天气");
    }
    return QString();
}

// Only cloudy has a button label that differs from its caption; every other weather reuses
// caption.
QString RoomSettings::label(Weather value)
{
    return value == Weather::Cloudy ? QStringLiteral("阴天") : caption(value);
}

QString RoomSettings::caption(Weather value)
{
    switch (value) {
    case Weather::Clear: return QStringLiteral("晴天");
    case Weather::Cloudy: return QStringLiteral("多云");
    case Weather::Rain: return QStringLiteral("雨天");
    case Weather::Rainstorm: return QStringLiteral("暴雨");
    case Weather::Snow: return QStringLiteral("雪天");
    case Weather::Fog: return QStringLiteral("雾天");
    }
    return QString();
}

QString RoomSettings::label(Phase value)
{
    switch (value) {
    case Phase::Day: return QStringLiteral("白天");
    case Phase::Dusk: return QStringLiteral("黄昏");
    case Phase::Night: return QStringLiteral("夜晚");
    }
    return QString();
}

QString RoomSettings::label(Motion value)
{
    switch (value) {
    case Motion::Standard: return QStringLiteral("标准动态");
    case Motion::Light: return QStringLiteral("轻量动态");
    case Motion::Off: return QStringLiteral("关闭动态");
    }
    return QString();
}

// weathers carries the button labels while weatherCaptions uses caption, so the two differ for
// cloudy. Phases have no separate caption, so phaseCaptions repeats their labels.
QVariantMap RoomSettings::choices()
{
    QVariantMap weatherCaptions;
    for (const QString &name : weatherNames())
        weatherCaptions.insert(name, caption(*weatherNamed(name)));
    QVariantMap phaseCaptions;
    for (const QString &name : phaseNames())
        phaseCaptions.insert(name, label(*phaseNamed(name)));
    return QVariantMap {{QStringLiteral("modes"), roomChoices<Mode>()},
                        {QStringLiteral("weathers"), roomChoices<Weather>()},
                        {QStringLiteral("phases"), roomChoices<Phase>()},
                        {QStringLiteral("motions"), roomChoices<Motion>()},
                        {QStringLiteral("weatherCaptions"), weatherCaptions},
                        {QStringLiteral("phaseCaptions"), phaseCaptions}};
}
