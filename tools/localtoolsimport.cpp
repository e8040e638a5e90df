/*
 * Runs configuration imports as a recoverable transaction over two stores: the tools document,
 * which saveDocument writes, and the application's preferences and schedule, which the installed
 * hooks check, apply and roll back. Before touching anything, commitImport writes a pending-import
 * record beside the document. The record holds the document and sections as they were and the hash
 * of the document it will write. commitImport then saves, applies the sections, and either marks
 * the record completed and removes it or rolls back. applyImport and restoreBeforeImport go
 * through commitImport, recoverInterruptedImport undoes what a record describes, and
 * loadImportRecord checks a record left by an earlier run. While a record is pending, the tools
 * stay unhealthy and no other import starts.
 */
#include "tools/localtools.h"

#include "storage/identity.h"
#include "storage/sha256hex.h"
#include "storage/statefile.h"
#include "profile/variantvalues.h"
#include "storage/statestore.h"
#include "storage/strictjson.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

using VariantValues::asMap;

namespace {

bool isHash(const QVariant &value)
{
    // Lower-case hex only, the form documentHash is described as giving; a value of any type other
    // than a string fails, even one that converts to such text.
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
    return value.typeId() == QMetaType::QString && pattern.match(value.toString()).hasMatch();
}

// Clears the import busy flag on every way out of a transaction or a recovery.
class BusyScope
{
public:
    explicit BusyScope(bool &flag) : m_flag(flag) { m_flag = true; }
    ~BusyScope() { m_flag = false; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    bool &m_flag;
};

} // namespace

QString LocalTools::recordPath() const
{
    return documentPath() + QStringLiteral(".pending-import");
}

void LocalTools::setSectionHooks(SectionsHook preflight, SectionsHook apply, SectionsHook restore)
{
    m_preflightSections = std::move(preflight);
    m_applySections = std::move(apply);
    m_restoreSections = std::move(restore);
}

void LocalTools::setSectionsSource(SectionsSource source)
{
    m_sectionsSource = std::move(source);
}

// A non-empty m_pendingImport makes configurationRecoveryRequired true and makes commitImport
// refuse, while the invalid flag makes recoverInterruptedImport refuse, so the file stays for the
// user to check.
void LocalTools::rejectImportRecord()
{
    m_pendingImport = QVariantMap {{QStringLiteral("invalid"), true}};
    m_healthy = false;
    m_status = QStringLiteral("未完成的配置导入记录无法验证；已保留文件并暂停写入。");
}

void LocalTools::loadImportRecord()
{
    const QString path = recordPath();
    const QFileInfo info(path);
    // A link is not taken as absent: it goes on to the read and is rejected unless it reads as a
    // valid record.
    if (!info.isSymLink() && !info.exists())
        return;
    const StateFile::ReadResult read = StateFile::readBounded(path, maxDocumentBytes);
    QJsonObject json;
    if (read.status != StateFile::Status::Ok || !read.exists
        || !tryParseStrictJsonObject(read.bytes, &json, importRecordBounds)) {
        rejectImportRecord();
        return;
    }
    const QVariantMap record = json.toVariantMap();
    const auto equalText = [&record](const QString &key, const QString &expected) {
        const QVariant value = record.value(key);
        return value.typeId() == QMetaType::QString && value.toString() == expected;
    };
    const QVariant beforeHash = record.value(QStringLiteral("beforeHash"));
    const QVariant completed = record.value(QStringLiteral("completed"));
    const QVariantMap sections {{QStringLiteral("preferences"), record.value(QStringLiteral("beforePreferences"))},
                                {QStringLiteral("schedule"), record.value(QStringLiteral("beforeSchedule"))}};
    // Only these keys may appear, and the identity must match this instance exactly. The before
    // state must pass the document and section rules because recovery writes it back unchanged.
    // beforeHash may be absent or empty, since documentHash is empty when no tools file existed
    // before the import.
    const bool valid
        = hasOnlyKeys(record, {QStringLiteral("schemaVersion"), QStringLiteral("profile"), QStringLiteral("owner"),
                               QStringLiteral("pet"), QStringLiteral("before"), QStringLiteral("beforePreferences"),
                               QStringLiteral("beforeSchedule"), QStringLiteral("beforeHash"),
                               QStringLiteral("targetHash"), QStringLiteral("completed")})
        && isIntegerInRange(record.value(QStringLiteral("schemaVersion")), 1, 1) && equalText(QStringLiteral("profile"), m_profileId)
        && equalText(QStringLiteral("owner"), m_owner) && equalText(QStringLiteral("pet"), m_petId)
        && record.value(QStringLiteral("before")).typeId() == QMetaType::QVariantMap
        && validateDocument(record.value(QStringLiteral("before")).toMap(), m_profileId, m_owner, m_petId, nullptr)
        && validatePortableSections(sections, nullptr) && isHash(record.value(QStringLiteral("targetHash")))
        && (!beforeHash.isValid() || beforeHash.toString().isEmpty() || isHash(beforeHash))
        && completed.typeId() == QMetaType::Bool;
    if (!valid) {
        rejectImportRecord();
        return;
    }
    // A completed record means both writes of commitImport finished and only its final removal was
    // lost, so nothing needs recovery.
    if (completed.toBool()) {
        StateFile::removeFile(path);
        return;
    }
    // An unfinished record keeps the tools unhealthy until recoverInterruptedImport puts the
    // before state back.
    m_pendingImport = record;
    m_healthy = false;
    m_status = QStringLiteral("检测到未完成的配置导入；恢复导入前快照后可继续保存。");
}

bool LocalTools::commitImport(QVariantMap plan, const QVariantMap &preferences, const QVariantMap &schedule,
                              bool beforeImportSnapshot)
{
    // Refuses while another import runs, while a record is pending, or after an earlier failure.
    // Empty preferences and schedule maps mean the application's sections are not touched.
    if (m_importBusy || !m_pendingImport.isEmpty() || !m_healthy)
        return fail(QStringLiteral("配置暂不可写，先完成待恢复的导入。"));
    const bool sections = !preferences.isEmpty() || !schedule.isEmpty();
    if (sections && (!m_preflightSections || !m_applySections || !m_restoreSections))
        return fail(QStringLiteral("配置接收模块尚未就绪，未执行导入。"));

    // What the record and the snapshot keep is the application as it is now, also when an import a
    // moment ago changed it and no push has told us yet.
    readLiveSections();
    // The hooks call into the application, which may reset the session; this generation is
    // compared after each call, so the transaction stops rather than going on in another session.
    const QString generation = m_sessionGeneration;
    const QVariantMap before = m_document;
    const QVariantMap beforePreferences = m_preferencesCopy;
    const QVariantMap beforeSchedule = m_scheduleCopy;
    // From here until return m_importBusy stays set, so an import or recovery started from inside
    // a hook is refused.
    BusyScope busy(m_importBusy);

    QString error;
    if (sections && !m_preflightSections(preferences, schedule, &error))
        return fail(QStringLiteral("配置预检失败：") + error);
    if (m_sessionGeneration != generation)
        return fail(QStringLiteral("预检期间会话变化，未执行导入。"));
    // Only the tools file changes here, so no recovery record is written.
    if (!sections)
        return saveDocument(plan, beforeImportSnapshot, QString());

    const StateFile::Status folder = StateFile::ensureDirectory(m_directory);
    // A DirectoryPermissionsFailed result still lets the record be written; any other failure
    // stops before anything changes.
    if (folder != StateFile::Status::Ok && folder != StateFile::Status::DirectoryPermissionsFailed)
        return fail(QStringLiteral("无法创建导入恢复记录。"));

    // The record names the exact bytes the save will write, so a later start can tell the states apart.
    const QString revision = Identity::newUuid();
    plan.insert(QStringLiteral("revision"), revision);
    plan = normalizedDocument(plan);
    QVariantMap record {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("profile"), m_profileId},
        {QStringLiteral("owner"), m_owner},
        {QStringLiteral("pet"), m_petId},
        {QStringLiteral("before"), before},
        {QStringLiteral("beforePreferences"), beforePreferences},
        {QStringLiteral("beforeSchedule"), beforeSchedule},
        {QStringLiteral("beforeHash"), documentHash()},
        {QStringLiteral("targetHash"), sha256Hex(compactJson(plan))},
        {QStringLiteral("completed"), false},
    };
    const QByteArray recordBytes = compactJson(record);
    // The record carries a whole document plus both sections, so it can outgrow the document
    // limit; it is refused before anything is written.
    if (recordBytes.size() > maxDocumentBytes)
        return fail(QStringLiteral("导入恢复记录未能保存，未修改配置："));
    if (const StateFile::Status written = StateFile::writeAtomically(recordPath(), recordBytes, maxDocumentBytes);
        written != StateFile::Status::Ok)
        return fail(QStringLiteral("导入恢复记录未能保存，未修改配置：") + StateFile::statusText(written));
    // Held in memory from here, so any failure below leaves configurationRecoveryRequired true,
    // matching the file on disk.
    m_pendingImport = record;

    // The sections are not applied yet, so a failed save drops the record. If the record cannot be
    // removed, it stays pending and the tools turn unhealthy.
    if (!saveDocument(plan, beforeImportSnapshot, revision)) {
        if (StateFile::removeFile(recordPath()) == StateFile::Status::Ok)
            m_pendingImport.clear();
        else
            m_healthy = false;
        announce();
        return false;
    }

    const bool applied = m_applySections(preferences, schedule, &error);
    // After a session reset the record stays on disk for that profile's next load to find.
    if (m_sessionGeneration != generation)
        return fail(QStringLiteral("提交期间会话变化；原档案的恢复记录已保留。"));
    if (applied) {
        record.insert(QStringLiteral("completed"), true);
        // completed is written before the removal, so a crash between the two leaves a record that
        // loadImportRecord deletes rather than one asking for recovery.
        if (StateFile::writeAtomically(recordPath(), compactJson(record), maxDocumentBytes) != StateFile::Status::Ok) {
            m_healthy = false;
            return fail(QStringLiteral("配置已提交，但事务完成标记写入失败；请恢复导入前快照后重试。"));
        }
        // A completed record that stays behind is removed at the next load.
        StateFile::removeFile(recordPath());
        m_pendingImport.clear();
        m_status = QStringLiteral("配置已导入。");
        announce();
        return true;
    }

    QString ignored;
    // The rollback restores the sections first, then the old document under its own revision; the
    // save runs only when the sections came back.
    const bool restored = m_restoreSections(beforePreferences, beforeSchedule, &ignored)
        && saveDocument(before, false, before.value(QStringLiteral("revision")).toString());
    // Only a full rollback with the record removed stays healthy, and the copies take the before
    // values the application now holds again.
    if (restored && StateFile::removeFile(recordPath()) == StateFile::Status::Ok) {
        m_pendingImport.clear();
        m_preferencesCopy = beforePreferences;
        m_scheduleCopy = beforeSchedule;
        return fail(QStringLiteral("导入失败，已恢复原配置：") + error);
    }
    m_healthy = false;
    return fail(QStringLiteral("导入未完整完成；已保留恢复记录，需恢复导入前快照。"));
}

bool LocalTools::applyImport(const QString &previewId)
{
    // Reads the live sections first, so sectionsHash compares what the application holds now.
    readLiveSections();
    // The preview must be the one shown and still match the session, document revision and
    // sections; any change since the preview refuses.
    if (m_preview.isEmpty() || m_preview.value(QStringLiteral("id")).toString() != previewId
        || m_preview.value(QStringLiteral("generation")).toString() != m_sessionGeneration
        || m_preview.value(QStringLiteral("revision")).toString() != m_revision
        || m_preview.value(QStringLiteral("sectionsHash")).toString() != sectionsHash())
        return fail(QStringLiteral("配置或会话已变化，请重新预览后导入。"));
    const QVariantMap preferences = asMap(m_preview.value(QStringLiteral("preferences")));
    const QVariantMap schedule = asMap(m_preview.value(QStringLiteral("schedule")));
    const bool accountRestore = m_preview.value(QStringLiteral("accountRestore")).toBool();
    // true asks saveDocument for the before-import snapshot.
    if (!commitImport(m_plannedImport, preferences, schedule, true))
        return false;
    // An account restore replaces the shortcut list, so an undo kept against the old list is
    // dropped.
    if (accountRestore) {
        m_undoShortcut.clear();
        m_undoIndex = -1;
    }
    dropPreview();
    announce();
    emit portableSectionsApplied(preferences, schedule);
    return true;
}

bool LocalTools::restoreBeforeImport()
{
    // The snapshot is read as strictly as the document: never through a link, within the
    // document's size and bounds, and only for this profile, owner and pet.
    const QString path = documentPath() + QStringLiteral(".before-import");
    if (QFileInfo(path).isSymLink())
        return fail(QStringLiteral("恢复快照为链接，未读取。"));
    const StateFile::ReadResult read = StateFile::readBounded(path, maxDocumentBytes);
    QJsonObject json;
    if (read.status != StateFile::Status::Ok || !read.exists
        || !tryParseStrictJsonObject(read.bytes, &json, documentBounds))
        return fail(QStringLiteral("暂无可读取的导入前快照。"));
    const QVariantMap snapshot = json.toVariantMap();
    if (!validateDocument(snapshot, m_profileId, m_owner, m_petId, nullptr))
        return fail(QStringLiteral("导入前快照不属于当前档案或格式无效。"));
    // Absent sections give empty maps, in which case commitImport writes only the document.
    const QVariantMap preferences = asMap(snapshot.value(QStringLiteral("preferences")));
    const QVariantMap schedule = asMap(snapshot.value(QStringLiteral("schedule")));
    // Going through commitImport means this is refused while a record is pending; false asks for
    // no new snapshot.
    if (!commitImport(snapshot, preferences, schedule, false))
        return false;
    dropPreview();
    announce();
    emit portableSectionsApplied(preferences, schedule);
    return true;
}

bool LocalTools::recoverInterruptedImport()
{
    // Only a record that passed loadImportRecord's checks can be recovered this way.
    if (m_importBusy || m_pendingImport.isEmpty() || m_pendingImport.value(QStringLiteral("invalid")).toBool())
        return fail(QStringLiteral("暂无可自动核实的导入恢复记录。"));
    if (!m_restoreSections)
        return fail(QStringLiteral("配置恢复模块尚未就绪。"));

    const QString generation = m_sessionGeneration;
    const StateFile::ReadResult read = StateFile::readBounded(documentPath(), maxDocumentBytes);
    // A missing or empty file gives an empty hash, which matches the empty beforeHash of an import
    // that began with no tools file.
    const QString hash = read.bytes.isEmpty() ? QString() : sha256Hex(read.bytes);
    const QVariantMap record = m_pendingImport;
    const QVariantMap before = record.value(QStringLiteral("before")).toMap();
    // These are the three states an interrupted import can leave: the file before, the target it
    // wrote, or the before document written back in normalized form by a rollback. Any other hash
    // means the file changed since the import, and the record is kept.
    const QStringList known {record.value(QStringLiteral("beforeHash")).toString(),
                             record.value(QStringLiteral("targetHash")).toString(),
                             sha256Hex(compactJson(normalizedDocument(before)))};
    if (read.status != StateFile::Status::Ok || !known.contains(hash))
        return fail(QStringLiteral("配置在未完成导入后又被修改，未覆盖；请保留恢复记录人工核实。"));

    BusyScope busy(m_importBusy);
    const QVariantMap beforePreferences = record.value(QStringLiteral("beforePreferences")).toMap();
    const QVariantMap beforeSchedule = record.value(QStringLiteral("beforeSchedule")).toMap();
    QString error;
    if (!m_restoreSections(beforePreferences, beforeSchedule, &error))
        return fail(QStringLiteral("外部配置尚未恢复，记录已保留：") + error);
    if (m_sessionGeneration != generation)
        return fail(QStringLiteral("恢复期间会话变化；原档案记录已保留。"));

    m_healthy = true;
    // The store takes the file it just matched, or that file's absence, as its last known state
    // before the save below.
    if (read.exists)
        m_store->remember(read.bytes);
    else
        m_store->rememberMissing();
    // On failure the record stays and the tools stay unhealthy.
    if (!saveDocument(before, false, before.value(QStringLiteral("revision")).toString())) {
        m_healthy = false;
        return false;
    }
    // The record must be gone before success is reported; otherwise the next load would ask for
    // recovery again.
    if (StateFile::removeFile(recordPath()) != StateFile::Status::Ok) {
        m_healthy = false;
        return fail(QStringLiteral("配置已恢复，但恢复记录未能移除；请重试完成恢复。"));
    }
    m_pendingImport.clear();
    m_preferencesCopy = beforePreferences;
    m_scheduleCopy = beforeSchedule;
    dropPreview();
    // A load that found the record built no device tasks; tasks hosted since stay, with what they run.
    if (!m_deviceTasks)
        rebuildDeviceTasks();
    if (!m_feeding)
        rebuildFileFeeding();
    m_status = QStringLiteral("已恢复未完成导入之前的配置。");
    announce();
    emit portableSectionsApplied(beforePreferences, beforeSchedule);
    return true;
}
