#pragma once

#include "profile/preferencesrole.h"
#include "storage/profilelayout.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class StateStore;

// Device-local settings of one profile, kept in preferences-v1.json. Anything unexpected in the
// file makes the object read-only for the run; the file is then never rewritten.
class PreviewPreferences : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int scalePercent READ scalePercent WRITE setScalePercent NOTIFY changed)
    Q_PROPERTY(bool soundEnabled READ soundEnabled WRITE setSoundEnabled NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
    Q_PROPERTY(bool waterEnabled READ waterEnabled WRITE setWaterEnabled NOTIFY changed)
    Q_PROPERTY(bool movementEnabled READ movementEnabled WRITE setMovementEnabled NOTIFY changed)
    Q_PROPERTY(int waterMinutes READ waterMinutes WRITE setWaterMinutes NOTIFY changed)
    Q_PROPERTY(int movementMinutes READ movementMinutes WRITE setMovementMinutes NOTIFY changed)
    // The smallest size and the largest one a shareable configuration carries, for the size slider.
    Q_PROPERTY(int smallestScale READ smallestScale CONSTANT)
    Q_PROPERTY(int largestSharedScale READ largestSharedScale CONSTANT)
    Q_PROPERTY(QString largeSizeWarning READ largeSizeWarning CONSTANT)
    // The range both reminder intervals accept, for the steppers.
    Q_PROPERTY(int shortestMinutes READ shortestMinutes CONSTANT)
    Q_PROPERTY(int longestMinutes READ longestMinutes CONSTANT)
    Q_PROPERTY(bool healthy READ healthy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    static constexpr qint64 maxFileBytes = PreferencesRole::kLimit;
    static QString fileName() { return ProfileLayout::kPreferences; }

    explicit PreviewPreferences(const QString &directory, QObject *parent = nullptr);
    ~PreviewPreferences() override;

    QString localProfileID() const { return m_localProfileID; }
    QString petInstanceID() const { return m_petInstanceID; }
    QString errorText() const { return m_errorText; }
    bool healthy() const { return m_errorText.isEmpty(); }

    int scalePercent() const { return m_scalePercent; }
    bool soundEnabled() const { return m_soundEnabled; }
    bool reduceMotion() const { return m_reduceMotion; }
    bool waterEnabled() const { return m_waterEnabled; }
    bool movementEnabled() const { return m_movementEnabled; }
    int waterMinutes() const { return m_waterMinutes; }
    int movementMinutes() const { return m_movementMinutes; }
    static int smallestScale();
    static int largestSharedScale();
    static QString largeSizeWarning();
    static int shortestMinutes();
    static int longestMinutes();

    void setScalePercent(int value);
    void setSoundEnabled(bool value);
    void setReduceMotion(bool value);
    void setWaterEnabled(bool value);
    void setMovementEnabled(bool value);
    void setWaterMinutes(int value);
    void setMovementMinutes(int value);

    // The `preferences` section of a portable configuration; also used to roll one back.
    bool applyPortable(const QVariantMap &section);

signals:
    void changed();

private:
    template <typename T>
    void writeField(T PreviewPreferences::*field, T value, bool inRange);
    void load();
    bool save();
    void fail(const QString &text);
    QString filePath() const;

    QString m_directory;
    std::unique_ptr<StateStore> m_file; // set once the directory is usable
    QString m_localProfileID;
    QString m_petInstanceID;
    QString m_errorText;
    int m_scalePercent = 100;
    bool m_soundEnabled = true;
    bool m_reduceMotion = false;
    bool m_waterEnabled = true;
    bool m_movementEnabled = true;
    int m_waterMinutes = 45;
    int m_movementMinutes = 60;
};
