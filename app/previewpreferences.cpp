/*
 * Loads and saves one profile's device-local preferences as a single JSON object through a
 * StateStore, and changes them one field at a time or one portable section at a time. The
 * constructor loads at once. Every failure, on load or on save, goes through fail, which records
 * an error text and emits changed. From then on a non-empty error text blocks each later save,
 * each setter and applyPortable for the object's life. A missing file is written at once with new
 * identities and the defaults, and each change saves the whole object and restores the old values
 * when that save is refused.
 */
#include "app/previewpreferences.h"

#include "app/appconstants.h"
#include "storage/identity.h"
#include "profile/petscale.h"
#include "profile/preferencesrole.h"
#include "profile/reminderminutes.h"
#include "storage/statestore.h"
#include "storage/strictjson.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The messages handed to fail: load uses the first four, save the last two.
const QString kDirectoryUnavailable = QStringLiteral("预览设置目录不可用。");
const QString kFileUnavailable = QStringLiteral("预览设置文件不可用。");
const QString kCannotRead = QStringLiteral("无法读取预览设置，原文件已保留。");
const QString kIncompatible = QStringLiteral("预览设置格式不兼容，原文件已保留。");
const QString kCannotSaveHere = QStringLiteral("无法保存预览设置。");
const QString kCannotSave = QStringLiteral("无法保存预览设置，原文件已保留。");

// Accepts only a JSON number that ReminderMinutes also accepts; a string, a bool or a missing key
// (Undefined) is refused rather than converted.
bool isMinutes(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    return ReminderMinutes::accepts(value.toDouble());
}

} // namespace

PreviewPreferences::PreviewPreferences(const QString &directory, QObject *parent)
    : QObject(parent)
    , m_directory(directory)
{
    // Loading here means the fields and the error text are settled before any caller or QML
    // binding reads them.
    load();
}

PreviewPreferences::~PreviewPreferences() = default;

QString PreviewPreferences::filePath() const
{
    // Only reached after load has checked that the directory is absolute and not a link.
    return m_directory + QLatin1Char('/') + fileName();
}

// Nothing in this class clears m_errorText again, so healthy() stays false for the run; returning
// void lets load write `return fail(...)`.
void PreviewPreferences::fail(const QString &text)
{
    m_errorText = text;
    emit changed();
}

void PreviewPreferences::load()
{
    // When the directory is refused, m_file stays null; save is still never reached with it,
    // because the error text set here makes save return first.
    if (QDir::isRelativePath(m_directory) || QFileInfo(m_directory).isSymLink())
        return fail(kDirectoryUnavailable);
    // The profile's writer lock guards this file: it has no lock and no compare of its own.
    m_file = std::make_unique<StateStore>(filePath(), maxFileBytes,
                                          StateStore::Options{StateStore::Rule::CreateFolder});
    // Link and ReadOverCap get their own messages; every other status that is not Ok falls to
    // kCannotRead.
    const StateFile::ReadResult read = m_file->load();
    switch (read.status) {
    case StateFile::Status::Ok:
        break;
    case StateFile::Status::Link:
        return fail(kFileUnavailable);
    case StateFile::Status::ReadOverCap:
        return fail(kIncompatible);
    default:
        return fail(kCannotRead);
    }
    // First run: new identities and the member defaults are written at once. If that save is
    // refused, fail marks the object unhealthy even on a first run.
    if (!read.exists) {
        m_localProfileID = Identity::newUuid();
        m_petInstanceID = Identity::newUuid();
        save();
        return;
    }
    const QByteArray &bytes = read.bytes;

    // Anything that fails the bounded parse, is not an object, or is rejected by
    // validatePreferencesRole gets kIncompatible, and the file is left as it was, since save is
    // blocked from now on.
    QJsonParseError parseError;
    const QJsonDocument document = parseJsonWithinBounds(bytes, PreferencesRole::kBounds, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(kIncompatible);
    const QJsonObject object = document.object();
    try {
        validatePreferencesRole(object);
    } catch (const std::exception &) {
        return fail(kIncompatible);
    }
    // toString, toInt and toBool give empty, 0 or false on a wrong type, so these reads rely on
    // validatePreferencesRole having checked the keys.
    m_localProfileID = object.value(ProfileLayout::kPreferencesProfileKey).toString();
    m_petInstanceID = object.value(ProfileLayout::kPreferencesPetKey).toString();
    m_scalePercent = object.value(QLatin1String("scalePercent")).toInt();
    m_soundEnabled = object.value(QLatin1String("soundEnabled")).toBool();
    m_reduceMotion = object.value(QLatin1String("reduceMotion")).toBool();
    // Only schemaVersion 2 carries the reminder fields; with any other version they keep the
    // member defaults (both on, 45 and 60 minutes), and the next save writes them out as version
    // 2.
    if (object.value(QLatin1String("schemaVersion")).toDouble() == 2) {
        m_waterEnabled = object.value(QLatin1String("waterEnabled")).toBool();
        m_movementEnabled = object.value(QLatin1String("movementEnabled")).toBool();
        m_waterMinutes = object.value(QLatin1String("waterMinutes")).toInt();
        m_movementMinutes = object.value(QLatin1String("movementMinutes")).toInt();
    }
}

bool PreviewPreferences::save()
{
    // Refusing here also keeps the null m_file of a refused directory from being used.
    if (!m_errorText.isEmpty())
        return false;
    QJsonObject object;
    // The full field set is written each time, and always as version 2, so a file of another
    // version is upgraded by its first save.
    object.insert(QLatin1String("schemaVersion"), 2);
    object.insert(QLatin1String("productID"), PetApp::productId());
    object.insert(QLatin1String("flavor"), PetApp::previewFlavor());
    object.insert(QLatin1String("scope"), QStringLiteral("device-local-preview"));
    object.insert(ProfileLayout::kPreferencesProfileKey, m_localProfileID);
    object.insert(ProfileLayout::kPreferencesPetKey, m_petInstanceID);
    object.insert(QLatin1String("scalePercent"), m_scalePercent);
    object.insert(QLatin1String("soundEnabled"), m_soundEnabled);
    object.insert(QLatin1String("reduceMotion"), m_reduceMotion);
    object.insert(QLatin1String("waterEnabled"), m_waterEnabled);
    object.insert(QLatin1String("movementEnabled"), m_movementEnabled);
    object.insert(QLatin1String("waterMinutes"), m_waterMinutes);
    object.insert(QLatin1String("movementMinutes"), m_movementMinutes);
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    const StateFile::Status status = m_file->save(bytes);
    if (status == StateFile::Status::Ok)
        return true;
    // A linked folder or file, or a folder that cannot be made, is refused before anything is written.
    const bool refusedPlace = m_file->lastFailure() == StateStore::Failure::Folder || status == StateFile::Status::Link;
    // Either way the object turns unhealthy, so the caller rolls back and no further save is
    // tried.
    fail(refusedPlace ? kCannotSaveHere : kCannotSave);
    return false;
}

template <typename T>
void PreviewPreferences::writeField(T PreviewPreferences::*field, T value, bool inRange)
{
    // An unhealthy object, an out-of-range value or an unchanged value does nothing at all: no
    // save and no changed signal.
    if (!m_errorText.isEmpty() || !inRange || this->*field == value)
        return;
    // The field is set before save because save serializes the members; on a refused save it is
    // put back, and changed is still emitted since fail has already changed the error text.
    // Example: setWaterMinutes(30) from 45 saves 30, or, if refused, returns to 45 with errorText
    // set.
    const T previous = this->*field;
    this->*field = value;
    if (!save())
        this->*field = previous;
    emit changed();
}

// The bool setters pass inRange true, so any bool is accepted; scale and minutes are checked
// against PetScale and ReminderMinutes.
void PreviewPreferences::setScalePercent(int value) { writeField(&PreviewPreferences::m_scalePercent, value, PetScale::accepts(value)); }
void PreviewPreferences::setSoundEnabled(bool value) { writeField(&PreviewPreferences::m_soundEnabled, value, true); }
void PreviewPreferences::setReduceMotion(bool value) { writeField(&PreviewPreferences::m_reduceMotion, value, true); }
void PreviewPreferences::setWaterEnabled(bool value) { writeField(&PreviewPreferences::m_waterEnabled, value, true); }
void PreviewPreferences::setMovementEnabled(bool value) { writeField(&PreviewPreferences::m_movementEnabled, value, true); }
// Static pass-throughs that back the CONSTANT properties for the slider and steppers.
int PreviewPreferences::smallestScale() { return PetScale::kSmallestPercent; }
int PreviewPreferences::largestSharedScale() { return PetScale::kLargestSharedPercent; }
QString PreviewPreferences::largeSizeWarning() { return PetScale::largeSizeKeptText(); }
int PreviewPreferences::shortestMinutes() { return ReminderMinutes::kShortest; }
int PreviewPreferences::longestMinutes() { return ReminderMinutes::kLongest; }
void PreviewPreferences::setWaterMinutes(int value) { writeField(&PreviewPreferences::m_waterMinutes, value, ReminderMinutes::accepts(value)); }
void PreviewPreferences::setMovementMinutes(int value) { writeField(&PreviewPreferences::m_movementMinutes, value, ReminderMinutes::accepts(value)); }

bool PreviewPreferences::applyPortable(const QVariantMap &section)
{
    const QJsonObject object = QJsonObject::fromVariantMap(section);
    const QJsonValue petScale = object.value(QLatin1String("petScale"));
    // A missing or non-number petScale is handed to acceptsFactor as -1.0, so it must pass the
    // same factor check as any other value.
    const double factor = petScale.isDouble() ? petScale.toDouble() : -1.0;
    const auto isBool = [&object](const char *key) { return object.value(QLatin1String(key)).isBool(); };
    // All-or-nothing: every key is checked before any field changes, so a section with one bad
    // entry leaves all seven fields untouched and returns false without emitting.
    const bool accepted = m_errorText.isEmpty() && PetScale::acceptsFactor(factor)
        && isMinutes(object.value(QLatin1String("waterMinutes")))
        && isMinutes(object.value(QLatin1String("movementMinutes")))
        && isBool("waterEnabled") && isBool("movementEnabled") && isBool("soundEnabled") && isBool("reduceMotion");
    if (!accepted)
        return false;

    // The seven values are kept so a refused save can restore them all together.
    const int scaleBefore = m_scalePercent;
    const int waterMinutesBefore = m_waterMinutes;
    const int movementMinutesBefore = m_movementMinutes;
    const bool waterBefore = m_waterEnabled;
    const bool movementBefore = m_movementEnabled;
    const bool soundBefore = m_soundEnabled;
    const bool reduceBefore = m_reduceMotion;

    // The section carries a scale factor, which percentOf turns into the stored percent. Unlike
    // writeField, there is no unchanged check here, so an identical section still saves and emits
    // changed.
    m_scalePercent = PetScale::percentOf(factor);
    m_waterMinutes = object.value(QLatin1String("waterMinutes")).toInt();
    m_movementMinutes = object.value(QLatin1String("movementMinutes")).toInt();
    m_waterEnabled = object.value(QLatin1String("waterEnabled")).toBool();
    m_movementEnabled = object.value(QLatin1String("movementEnabled")).toBool();
    m_soundEnabled = object.value(QLatin1String("soundEnabled")).toBool();
    m_reduceMotion = object.value(QLatin1String("reduceMotion")).toBool();

    // The return value is the save result, so a caller can tell a refused save from an applied
    // one.
    const bool saved = save();
    if (!saved) {
        m_scalePercent = scaleBefore;
        m_waterMinutes = waterMinutesBefore;
        m_movementMinutes = movementMinutesBefore;
        m_waterEnabled = waterBefore;
        m_movementEnabled = movementBefore;
        m_soundEnabled = soundBefore;
        m_reduceMotion = reduceBefore;
    }
    emit changed();
    return saved;
}
