#pragma once

#include "storage/clock.h"
#include "profile/toolsdocument.h"
#include "storage/jsonbounds.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include "tools/devicebackends.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct ClipboardContent;
class FileFeeding;
class DeviceReceiptModel;
class KeyedRowsModel;
class QTimer;
class ShortcutListModel;
class TrashReceiptModel;
class StateStore;
class VolumeControl;

namespace PetDevice {
class Tasks;
}

namespace PetTools {
class NativeTools;
}

// The local tools of one profile, owner and pet: the tools document ("tools-<id>.json" in the
// profile's tools folder) with its shortcuts, groups and room, the session-only clipboard history,
// the room's atmosphere with the weather record beside the document, the system volume under a
// per-session grant, the read-only desktop layout check, the device tasks of the profile (organizing
// files, a scheduled shutdown) and the dormant file feeding. Reached from QML as `localTools`.
// Lives on the GUI thread; invokables never throw and report through `status` and `changed`.
class LocalTools : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString sessionGeneration READ sessionGeneration NOTIFY changed)
    Q_PROPERTY(bool healthy READ healthy NOTIFY changed)
    Q_PROPERTY(QVariantList shortcuts READ shortcuts NOTIFY changed)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)
    Q_PROPERTY(bool canUndoShortcut READ canUndoShortcut NOTIFY changed)
    Q_PROPERTY(QVariantList trashReceipts READ trashReceipts NOTIFY changed)
    Q_PROPERTY(QVariantList clipboardItems READ clipboardItems NOTIFY changed)
    Q_PROPERTY(bool clipboardEnabled READ clipboardEnabled NOTIFY changed)
    Q_PROPERTY(bool clipboardPaused READ clipboardPaused NOTIFY changed)
    Q_PROPERTY(QVariantMap room READ room NOTIFY changed)
    Q_PROPERTY(QVariantMap atmosphere READ atmosphere NOTIFY changed)
    // The room's settings with the room card's labels (RoomSettings::choices).
    Q_PROPERTY(QVariantMap roomChoices READ roomChoices CONSTANT)
    Q_PROPERTY(QVariantMap volume READ volume NOTIFY changed)
    Q_PROPERTY(QVariantMap desktopStatus READ desktopStatus NOTIFY changed)
    Q_PROPERTY(QVariantMap deviceTasks READ deviceTasks NOTIFY changed)
    Q_PROPERTY(QVariantMap configurationPreview READ configurationPreview NOTIFY changed)
    Q_PROPERTY(bool configurationRecoveryRequired READ configurationRecoveryRequired NOTIFY changed)
    // The shortcuts, the clipboard history and the receipts of fed files and of organized files as list
    // models: a change reaches the one row it touches.
    Q_PROPERTY(QAbstractItemModel *shortcutModel READ shortcutModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel *clipboardModel READ clipboardModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel *trashReceiptModel READ trashReceiptModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel *deviceReceiptModel READ deviceReceiptModel CONSTANT)

public:
    // A callback of the application's side of an import: the preferences and schedule sections (a key
    // present replaces the live value, an empty map leaves that section), and the reason of a refusal.
    using SectionsHook = std::function<bool(const QVariantMap &preferences, const QVariantMap &schedule, QString *error)>;

    static constexpr qint64 maxDocumentBytes = ToolsDocument::kLimit;
    static constexpr JsonBounds documentBounds = ToolsDocument::kBounds;
    // The record of an import holds a document one level down and the schedule and preferences before
    // it (81,687 values); its own strings are hashes and ids.
    static constexpr JsonBounds importRecordBounds{.size = maxDocumentBytes,
                                                   .depth = documentBounds.depth + 1,
                                                   .values = 131072,
                                                   .stringLength = documentBounds.stringLength};
    static constexpr qint64 maxImportFileBytes = 4194304;
    static constexpr qsizetype maxSharedBytes = PortableRules::kSharedLimit;
    static constexpr JsonBounds sharedFileBounds = PortableRules::kSharedBounds;
    static constexpr int maxShortcuts = PortableRules::kMostShortcuts;
    static constexpr int maxGroups = PortableRules::kMostGroups;
    static constexpr int maxPinned = PortableRules::kMostPinned;
    static constexpr int maxClipboardEntries = 50;
    static constexpr int maxClipboardText = 16000;
    static constexpr qint64 maxWeatherBytes = 16384;
    static constexpr qint64 weatherThrottleMs = 30000;
    static constexpr int maxLocationName = ToolsDocument::kLongestLocationName;

    // Throws std::invalid_argument for an empty directory, an empty, over-long (512) or NUL-bearing
    // profile or pet id, or no backend. The first form uses this machine's backends.
    LocalTools(const QString &directory, const QString &profileId, const QString &petId, QObject *parent = nullptr);
    LocalTools(const QString &directory, const QString &profileId, const QString &petId,
               std::shared_ptr<PetTools::NativeTools> native, DeviceBackends devices = DeviceBackends::thisMachine(),
               QObject *parent = nullptr);
    ~LocalTools() override;

    QString status() const { return m_status; }
    QString sessionGeneration() const { return m_sessionGeneration; }
    bool healthy() const { return m_healthy; }
    QVariantList shortcuts() const;
    QVariantList groups() const;
    bool canUndoShortcut() const { return !m_undoShortcut.isEmpty(); }
    QVariantList trashReceipts() const;
    QVariantList clipboardItems() const { return m_clipboard; }
    bool clipboardEnabled() const { return m_clipboardEnabled; }
    bool clipboardPaused() const { return m_clipboardPaused; }
    QVariantMap room() const;
    static QVariantMap roomChoices();
    QVariantMap atmosphere() const;
    QVariantMap volume() const;
    QVariantMap desktopStatus() const { return m_desktopStatus; }
    // What this platform calls an application, the test a shortcut of that kind must pass.
    bool isApplication(const QString &path) const;
    // The hosted device tasks' snapshot; an empty map while none are hosted.
    QVariantMap deviceTasks() const;
    // The device tasks of this profile, owner and pet, for the desktop actions to drive; null while the
    // tools are not healthy. Replaced at every session reset, so callers hold it through a guarded pointer.
    PetDevice::Tasks *hostedDeviceTasks() const { return m_deviceTasks.get(); }
    // The program is ending: a pending device-task step is dropped and a countdown cancelled.
    void interruptDeviceTasks();
    QVariantMap weatherRecord() const { return m_weatherRecord; }
    // The weather throttle runs on the clock's tick; the atmosphere and the weather record checks read
    // its wall time.
    void setClock(Clock clock);
    QVariantMap configurationPreview() const { return m_preview; }
    bool configurationRecoveryRequired() const { return !m_pendingImport.isEmpty(); }
    QAbstractItemModel *shortcutModel() const;
    QAbstractItemModel *clipboardModel() const;
    QAbstractItemModel *trashReceiptModel() const;
    QAbstractItemModel *deviceReceiptModel() const;

    QString directory() const { return m_directory; }
    QString profileId() const { return m_profileId; }
    QString owner() const { return m_owner; }
    QString petId() const { return m_petId; }
    // The document as held in memory (an empty map after markOwnerUnavailable).
    QVariantMap document() const { return m_document; }

    // Session and identity changes, called by the desktop actions and the profile store.
    void renewSession();
    void switchOwner(const QString &owner, const QString &petId);
    void markOwnerUnavailable(const QString &owner, const QString &petId, const QString &reason);
    bool openProfile(const QString &directory, const QString &profileId, const QString &owner, const QString &petId);
    void setNetworkAvailable(bool available);

    // tools folder + "tools-" + sha256Hex of the compact array [profile, owner, pet] + ".json".
    QString documentPath() const;
    // Validates and writes a complete new document; the only writer of the tools file.
    bool saveDocument(QVariantMap document, bool beforeImportSnapshot, const QString &revision);
    bool failShortcut(const QString &text);
    // Lower-case hex SHA-256 of the tools file as last read or written; empty when there was none.
    QString documentHash() const;

    // The application's preferences and schedule as they are now, pushed by the desktop actions.
    void setPortableSections(const QVariantMap &preferences, const QVariantMap &schedule);
    QVariantMap sectionsMap() const;
    // Check, apply and roll back the application's sections of an import; installed once.
    void setSectionHooks(SectionsHook preflight, SectionsHook apply, SectionsHook restore);
    // The application's preferences and schedule as they are at this moment. An import reads them
    // through it rather than from the last push, which may be a tick old; installed once.
    using SectionsSource = std::function<std::pair<QVariantMap, QVariantMap>()>;
    void setSectionsSource(SectionsSource source);
    // A cloud copy's sections as a preview that replaces the lists and keeps local bindings by id and kind.
    bool prepareAccountRestore(const QVariantMap &sections);
    bool buildImportPreview(const QVariantMap &sections);
    // The bytes of a configuration file the user chose, within 4 MiB and never through a link; an
    // empty text, or the reason it cannot be read.
    static QString readImportFile(const QString &path, QByteArray *bytes);
    // The preview of those bytes, read strictly: invalid UTF-8 and repeated keys are refused.
    bool prepareImportFile(const QByteArray &bytes);

    // The rules every document and every shared configuration passes; they change nothing.
    static bool validateDocument(const QVariantMap &document, const QString &profileId, const QString &ownerId,
                                 const QString &petId, QString *error);
    // `rule`, when given, names the broken rule in a few words (the error text is shared by many).
    static bool validateShortcuts(const QVariantList &shortcuts, const QVariantList &groups, bool shared,
                                  QString *error, QString *rule = nullptr);
    static bool validatePortableSections(const QVariantMap &sections, QString *error);
    static bool validateSchedule(const QVariant &periods);
    static bool normalizeRoom(const QVariantMap &room);
    // The room's look: phase, weather, daylight, intensity, hasWeatherObservation, fallback, motion.
    static QVariantMap computeAtmosphere(const QVariantMap &room, const QVariantMap &weatherRecord,
                                         const QDateTime &now);
    // The weather record check: schema, the room's location key, condition, intensity, the stale and
    // rainstorm flags, and times after 1970 no more than 300 s ahead. Age is not checked here.
    static bool parseWeatherCache(const QVariantMap &record, const QVariantMap &room, const QDateTime &now);
    // The record is for the room's place, observed at most 300 s ahead of now and less than 6 h ago.
    static bool isWeatherCurrent(const QVariantMap &record, const QVariantMap &room, const QDateTime &now);
    // An ISO 8601 date and time with or without milliseconds; without a zone it is local time.
    static QDateTime parseWeatherTime(const QVariant &value);
    // When the record's weather was observed: observedAt when present and not null, else fetchedAt.
    static QDateTime weatherTimes(const QVariantMap &record);
    // The location key "39.9,116.4"; missing or unreadable coordinates count as 0.
    static QString parseCoordinate(const QVariantMap &location);
    static QString normalizedWebAddress(const QString &text, QString *error = nullptr);
    static bool isUuid(const QString &text);
    static QString normalizeUuid(const QString &text);
    static bool hasOnlyKeys(const QVariantMap &map, const QStringList &keys);
    static bool isNumberInRange(const QVariant &value, double minimum, double maximum);
    static bool isIntegerInRange(const QVariant &value, int minimum, int maximum);
    static QByteArray compactJson(const QVariantMap &map);
    // The form every document is written in (ToolsDocument::normalized).
    static QVariantMap normalizedDocument(const QVariantMap &document);

    Q_INVOKABLE bool addShortcut(const QString &name, const QString &kind, const QString &target, bool pinned = true,
                                 const QString &groupId = QString(), const QString &tagColor = QStringLiteral("blue"));
    Q_INVOKABLE bool updateShortcut(const QString &id, const QString &name, const QString &kind,
                                    const QString &target, bool pinned, const QString &groupId = QString(),
                                    const QString &tagColor = QStringLiteral("blue"));
    Q_INVOKABLE bool removeShortcut(const QString &id);
    Q_INVOKABLE bool undoShortcut();
    Q_INVOKABLE bool pinShortcut(const QString &id, bool pinned);
    Q_INVOKABLE bool moveShortcut(const QString &id, int step);
    Q_INVOKABLE bool openShortcut(const QString &id);
    Q_INVOKABLE bool saveGroup(const QString &id, const QString &name);
    Q_INVOKABLE bool removeGroup(const QString &id);

    Q_INVOKABLE void trashFiles(const QStringList &paths);
    Q_INVOKABLE bool restoreTrash(const QString &id);
    Q_INVOKABLE void detectDesktopLayout();

    Q_INVOKABLE void setClipboardEnabled(bool enabled);
    Q_INVOKABLE void setClipboardPaused(bool paused);
    Q_INVOKABLE void clearClipboardHistory();
    Q_INVOKABLE void deleteClipboardEntry(const QString &id);
    Q_INVOKABLE bool copyClipboardEntry(const QString &id);

    Q_INVOKABLE bool setRoom(const QString &mode, const QString &fixedWeather, const QString &fixedPhase,
                             const QString &motion);
    Q_INVOKABLE bool setWeatherLocation(const QString &name, double latitude, double longitude);
    Q_INVOKABLE void requestWeather();

    Q_INVOKABLE void refreshVolume();
    Q_INVOKABLE bool grantVolume();
    Q_INVOKABLE void revokeVolume();
    Q_INVOKABLE bool setSystemVolume(int percent);
    Q_INVOKABLE bool setSystemMuted(bool muted);
    Q_INVOKABLE bool restoreVolume();

    Q_INVOKABLE QVariantMap portableConfiguration(bool includePreferences = true, bool includeSchedule = true,
                                                  bool includeShortcuts = true) const;
    Q_INVOKABLE QString exportPortable(bool includePreferences = true, bool includeSchedule = true,
                                       bool includeShortcuts = true) const;
    Q_INVOKABLE bool prepareImport(const QString &text);
    Q_INVOKABLE bool applyImport(const QString &previewId);
    Q_INVOKABLE void cancelImport();
    Q_INVOKABLE bool restoreBeforeImport();
    Q_INVOKABLE bool recoverInterruptedImport();

public slots:
    void captureClipboard();
    // The weather client's answer; only the pending request's is taken.
    void applyWeatherResult(const QString &requestId, const QVariantMap &snapshot, const QString &error);

signals:
    void changed();
    void weatherRequested(const QString &requestId, double latitude, double longitude);
    void portableSectionsApplied(const QVariantMap &preferences, const QVariantMap &schedule);

private:
    // Brings the list models up to date and emits `changed` when anything QML reads differs from
    // what it read at the last emission: a tick or a reading that changes nothing re-runs no binding.
    void announce();
    // The list models take the lists as they are now.
    void updateRows();
    QVariantList published() const;
    void loadDocument();
    void resetSession();
    void rebuildHosted();
    void rebuildFileFeeding();
    void rebuildDeviceTasks();
    // Sets the status, emits changed and returns false: every refusal of an operation.
    bool fail(const QString &text);
    QVariantMap defaultDocument(const QString &revision) const;
    QVariantList shortcutList() const;
    bool saveShortcuts(const QVariantList &shortcuts);
    // The clipboard read a change started; recorded when it passes the history's rules.
    void recordClipboard(const ClipboardContent &content);
    void loadWeatherCache();
    void forgetWeatherRequest();
    QDateTime now() const;
    QString sectionsHash() const;
    // The copies become what the source reads now, where one is installed.
    void readLiveSections();
    QString recordPath() const;
    void dropPreview();
    bool holdPreview(QVariantMap plan, QVariantMap preview, const QVariantMap &sections);
    bool commitImport(QVariantMap plan, const QVariantMap &preferences, const QVariantMap &schedule,
                      bool beforeImportSnapshot);
    void loadImportRecord();
    void rejectImportRecord();

    QString m_directory;
    QString m_profileId;
    QString m_petId;
    QString m_owner;
    QString m_status;
    QString m_revision;
    QString m_sessionGeneration;
    std::shared_ptr<PetTools::NativeTools> m_native;
    std::shared_ptr<FileFeeding> m_feeding;
    DeviceBackends m_devices;
    std::unique_ptr<PetDevice::Tasks> m_deviceTasks;
    std::unique_ptr<StateStore> m_store;
    QVariantMap m_document;
    QVariantMap m_undoShortcut;
    QVariantMap m_desktopStatus;
    QVariantMap m_preferencesCopy;
    QVariantMap m_scheduleCopy;
    QVariantMap m_preview;
    QVariantMap m_plannedImport;
    QVariantMap m_pendingImport;
    SectionsHook m_preflightSections;
    SectionsHook m_applySections;
    SectionsHook m_restoreSections;
    SectionsSource m_sectionsSource;
    QVariantList m_clipboard;
    int m_undoIndex = -1;
    bool m_healthy = true;
    bool m_clipboardEnabled = false;
    bool m_clipboardPaused = false;
    bool m_ownCopy = false;
    quint64 m_clipboardRead = 0; // the latest change's read; an older read's result is dropped
    bool m_networkAvailable = false;
    bool m_desktopBusy = false;
    bool m_importBusy = false;
    QTimer *m_minuteTimer = nullptr; // a child: "atmosphereTimer"
    Clock m_clock;
    QVariantMap m_weatherRecord;
    QString m_weatherRequestId;
    bool m_weatherBusy = false;
    std::optional<qint64> m_weatherRequestedAt; // the throttle; empty when it lets the next request go
    VolumeControl *m_volume = nullptr; // a child, so that it goes with the tools
    ShortcutListModel *m_shortcutModel = nullptr;
    KeyedRowsModel *m_clipboardModel = nullptr;
    TrashReceiptModel *m_trashReceiptModel = nullptr;
    DeviceReceiptModel *m_deviceReceiptModel = nullptr;
    QVariantList m_published;
};
