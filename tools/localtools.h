#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>

class FileFeeding;
class QTimer;
class StateStore;

namespace PetTools {
class NativeTools;
}

// The local tools of one profile, owner and pet: the tools document ("tools-<id>.json" in the
// profile's tools folder) with its shortcuts, groups and room, the session-only clipboard history,
// the read-only desktop layout check and the dormant file feeding. Reached from QML as `localTools`.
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
    Q_PROPERTY(QVariantMap desktopStatus READ desktopStatus NOTIFY changed)
    Q_PROPERTY(QVariantMap configurationPreview READ configurationPreview NOTIFY changed)
    Q_PROPERTY(bool configurationRecoveryRequired READ configurationRecoveryRequired NOTIFY changed)

public:
    // A callback of the application's side of an import: the preferences and schedule sections (a key
    // present replaces the live value, an empty map leaves that section), and the reason of a refusal.
    using SectionsHook = std::function<bool(const QVariantMap &preferences, const QVariantMap &schedule, QString *error)>;

    static constexpr qint64 maxDocumentBytes = 8388608;
    static constexpr qint64 maxImportFileBytes = 4194304;
    static constexpr qsizetype maxSharedBytes = 262144;
    static constexpr int maxShortcuts = 2000;
    static constexpr int maxGroups = 200;
    static constexpr int maxPinned = 6;
    static constexpr int maxClipboardEntries = 50;
    static constexpr int maxClipboardText = 16000;

    // Throws std::invalid_argument for an empty directory, an empty, over-long (512) or NUL-bearing
    // profile or pet id, or no backend. The first form uses this machine's backend.
    LocalTools(const QString &directory, const QString &profileId, const QString &petId, QObject *parent = nullptr);
    LocalTools(const QString &directory, const QString &profileId, const QString &petId,
               std::shared_ptr<PetTools::NativeTools> native, QObject *parent = nullptr);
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
    QVariantMap desktopStatus() const { return m_desktopStatus; }
    QVariantMap configurationPreview() const { return m_preview; }
    bool configurationRecoveryRequired() const { return !m_pendingImport.isEmpty(); }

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
    // A cloud copy's sections as a preview that replaces the lists and keeps local bindings by id and kind.
    bool prepareAccountRestore(const QVariantMap &sections);
    bool buildImportPreview(const QVariantMap &sections);
    // The bytes of a configuration file the user chose, within 4 MiB and never through a link; an
    // empty text, or the reason it cannot be read.
    static QString readImportFile(const QString &path, QByteArray *bytes);

    // The rules every document and every shared configuration passes; they change nothing.
    static bool validateDocument(const QVariantMap &document, const QString &profileId, const QString &ownerId,
                                 const QString &petId, QString *error);
    // `rule`, when given, names the broken rule in a few words (the error text is shared by many).
    static bool validateShortcuts(const QVariantList &shortcuts, const QVariantList &groups, bool shared,
                                  QString *error, QString *rule = nullptr);
    static bool validatePortableSections(const QVariantMap &sections, QString *error);
    static bool validateSchedule(const QVariant &periods);
    static bool normalizeRoom(const QVariantMap &room);
    static QString normalizedWebAddress(const QString &text, QString *error = nullptr);
    static bool isUuid(const QString &text);
    static QString normalizeUuid(const QString &text);
    static bool hasOnlyKeys(const QVariantMap &map, const QStringList &keys);
    static bool isNumberInRange(const QVariant &value, double minimum, double maximum);
    static bool isIntegerInRange(const QVariant &value, int minimum, int maximum);
    static QByteArray compactJson(const QVariantMap &map);
    // The form every document is written in: ids lower case without braces, names without control
    // characters and trimmed, local shortcuts with a (possibly empty) target.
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

signals:
    void changed();
    void portableSectionsApplied(const QVariantMap &preferences, const QVariantMap &schedule);

private:
    void loadDocument();
    void resetSession();
    void rebuildHosted();
    void rebuildFileFeeding();
    // Sets the status, emits changed and returns false: every refusal of an operation.
    bool fail(const QString &text);
    QVariantMap defaultDocument(const QString &revision) const;
    QVariantList shortcutList() const;
    bool saveShortcuts(const QVariantList &shortcuts);
    QString sectionsHash() const;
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
    QVariantList m_clipboard;
    int m_undoIndex = -1;
    bool m_healthy = true;
    bool m_clipboardEnabled = false;
    bool m_clipboardPaused = false;
    bool m_ownCopy = false;
    bool m_networkAvailable = false;
    bool m_desktopBusy = false;
    bool m_importBusy = false;
    std::unique_ptr<QTimer> m_minuteTimer;
};
