/*
 * Runs the account's cloud copy in two checked flows. A backup is first prepared as a preview that
 * records the social generation, the cloud revision, the tools' session generation and the full
 * local shareable configuration; confirmCloudBackup uploads only if all of them still match. A
 * restore builds a tools import preview from the selected cloud sections. applyCloudRestore then
 * asks the social client for a fresh read, and continueCloudRestore, driven by the client's
 * changed signal, applies the import only if the revision and generation seen at preparation still
 * hold. dropCloudRestore clears the pending-restore fields together, and a tools change that
 * replaces the preview drops them too.
 */
#include "actions/desktopactions.h"

#include "app/previewpreferences.h"
#include "business/localbusiness.h"
#include "storage/identity.h"
#include "social/socialclient.h"
#include "tools/cloudwhitelist.h"
#include "tools/localtools.h"

#include <QJsonObject>

namespace {

const QString kId = QStringLiteral("id");
const QString kRevision = QStringLiteral("revision");
const QString kPortable = QStringLiteral("portable");
const QString kShortcuts = QStringLiteral("shortcuts");
const QString kItems = QStringLiteral("items");
const QString kBusy = QStringLiteral("busy");
const QString kLoaded = QStringLiteral("loaded");
const QString kGeneration = QStringLiteral("generation");
const QString kToolsGeneration = QStringLiteral("toolsGeneration");
const QString kLocal = QStringLiteral("local");

int shortcutCount(const QVariantMap &sections)
{
    // A missing level at any depth counts as zero shortcuts.
    return sections.value(kShortcuts).toMap().value(kItems).toList().size();
}

} // namespace

bool DesktopActions::cloudBackupAvailable() const
{
    // A backup needs healthy models, no import preview or configuration recovery, no pending or
    // re-reading restore, a signed-in profile, and a loaded cloud copy that is not busy.
    if (m_shuttingDown || !m_preferences->healthy() || !m_business->writable() || !m_tools->healthy()
        || m_tools->configurationRecoveryRequired() || !m_tools->configurationPreview().isEmpty()
        || !m_pendingRestoreId.isEmpty() || m_awaitingCloudReread || m_social->profile().isEmpty())
        return false;
    const QVariantMap cloud = m_social->cloudConfiguration();
    return cloud.value(kLoaded).toBool() && !cloud.value(kBusy).toBool();
}

bool DesktopActions::prepareCloudBackup(bool preferences, bool schedule, bool shortcuts)
{
    clearCloudBackupPreview();
    if (m_shuttingDown)
        return false;
    // Read before the tick, so the comparison below catches a generation change the tick causes.
    const QString generation = m_social->generation();
    tick();
    if (m_social->generation() != generation || !cloudBackupAvailable()) {
        setStatus(QStringLiteral("本机配置不可备份：请检查本地记录、完成或取消导入恢复，并读取当前账号的云端版本"));
        return false;
    }
    // Only the selected categories are validated and uploaded.
    const QVariantMap sections = m_tools->portableConfiguration(preferences, schedule, shortcuts);
    if (!validateCloudPortableSections(QJsonObject::fromVariantMap(sections))) {
        setStatus(QStringLiteral("请至少选择一类可分享配置；未通过白名单校验的内容不会上传"));
        return false;
    }

    QStringList names;
    if (preferences)
        names.append(QStringLiteral("陪伴偏好"));
    if (schedule)
        names.append(QStringLiteral("作息"));
    if (shortcuts)
        names.append(QStringLiteral("快捷方式"));
    const QVariantMap cloud = m_social->cloudConfiguration();
    QString summary = QStringLiteral("将本机的%1保存到当前账号，替换云端对应分类；未选择的云端分类保持原样。")
                          .arg(names.join(QStringLiteral("、")));
    // For example, 3 cloud shortcuts against 5 local ones are shown as 3 → 5.
    if (shortcuts)
        summary += QStringLiteral("快捷方式：云端 %1 项 → 本机 %2 项；本机已删除的条目也会从此分类移除，不包含路径或书签。")
                       .arg(shortcutCount(cloud.value(kPortable).toMap()))
                       .arg(shortcutCount(sections));

    // The local snapshot covers all three categories, not only the selected ones, so a change to
    // any shareable section voids the preview at confirmation.
    m_cloudBackupPreview = {{kId, Identity::newUuid()},
                            {kGeneration, generation},
                            {kRevision, cloud.value(kRevision)},
                            {kPortable, sections},
                            {kLocal, m_tools->portableConfiguration(true, true, true)},
                            {kToolsGeneration, m_tools->sessionGeneration()},
                            {QStringLiteral("summary"), summary}};
    setStatus(QStringLiteral("云端保存预览已准备，确认后才上传。"));
    return true;
}

bool DesktopActions::confirmCloudBackup(const QString &previewId)
{
    // Only the id of the current preview is accepted.
    if (m_shuttingDown || m_cloudBackupPreview.isEmpty() || previewId != m_cloudBackupPreview.value(kId).toString())
        return false;
    tick();
    const QVariantMap cloud = m_social->cloudConfiguration();
    const QVariantMap preview = m_cloudBackupPreview;
    // Two missing revisions compare equal: a first backup of an account goes ahead.
    const bool unchanged = cloudBackupAvailable() && m_social->generation() == preview.value(kGeneration).toString()
        && m_tools->sessionGeneration() == preview.value(kToolsGeneration).toString()
        && cloud.value(kRevision) == preview.value(kRevision)
        && m_tools->portableConfiguration(true, true, true) == preview.value(kLocal).toMap();
    // Dropped before the outcome is known, so each preview is confirmed at most once; the status
    // set on every path below emits changed.
    m_cloudBackupPreview.clear();
    if (!unchanged) {
        setStatus(QStringLiteral("账号、本机配置或云端版本已变化，请重新读取并预览；尚未上传。"));
        return false;
    }
    // On refusal, the status shows the social client's own cloud status.
    if (!m_social->putCloudConfiguration(preview.value(kPortable).toMap())) {
        setStatus(m_social->cloudConfiguration().value(QStringLiteral("status")).toString());
        return false;
    }
    setStatus(QStringLiteral("正在保存已确认的所选云配置…"));
    return true;
}

void DesktopActions::cancelCloudBackup()
{
    m_cloudBackupPreview.clear();
    setStatus(QStringLiteral("已取消云端保存，未上传。"));
}

bool DesktopActions::prepareCloudRestore(bool preferences, bool schedule, bool shortcuts)
{
    // Starting a restore discards any backup preview.
    clearCloudBackupPreview();
    if (m_shuttingDown)
        return false;
    const QVariantMap cloud = m_social->cloudConfiguration();
    const QVariantMap portable = cloud.value(kPortable).toMap();
    const QString revision = cloud.value(kRevision).toString();
    // An empty revision or portable map means no cloud copy has been read for this account.
    if (!cloud.value(kLoaded).toBool() || cloud.value(kBusy).toBool() || revision.isEmpty() || portable.isEmpty()) {
        setStatus(QStringLiteral("请先读取当前账号已有的云端配置"));
        return false;
    }
    QVariantMap selected;
    const std::pair<QString, bool> categories[] = {{QStringLiteral("preferences"), preferences},
                                                   {QStringLiteral("schedule"), schedule},
                                                   {kShortcuts, shortcuts}};
    // Only categories both wanted and present in the cloud are taken: wanting preferences and
    // shortcuts from a copy with preferences and schedule selects preferences alone.
    for (const auto &[key, wanted] : categories) {
        if (wanted && portable.contains(key))
            selected.insert(key, portable.value(key));
    }
    if (selected.isEmpty()) {
        setStatus(QStringLiteral("所选分类在云端尚无配置，请重新选择；未修改本机。"));
        return false;
    }
    tick();
    if (!m_tools->prepareAccountRestore(selected)) {
        setStatus(m_tools->status());
        return false;
    }
    // Set only now: the preview watch must not act on the preview being built.
    m_pendingRestoreId = m_tools->configurationPreview().value(kId).toString();
    // Remembered so the re-read can be compared with the cloud copy this preview came from.
    m_pendingRestoreRevision = revision;
    m_pendingRestoreGeneration = m_social->generation();
    m_awaitingCloudReread = false;
    setStatus(QStringLiteral("恢复预览已准备，确认时会再次核对云端版本"));
    return true;
}

void DesktopActions::applyCloudRestore()
{
    if (m_shuttingDown || m_awaitingCloudReread)
        return;
    // The preview is stale when the account generation moved, the tools' preview was replaced, a
    // read is already running or nobody is signed in.
    if (m_pendingRestoreId.isEmpty() || m_social->generation() != m_pendingRestoreGeneration
        || m_tools->configurationPreview().value(kId).toString() != m_pendingRestoreId
        || m_social->cloudConfiguration().value(kBusy).toBool() || m_social->profile().isEmpty()) {
        setStatus(QStringLiteral("恢复预览已失效，请重新读取并预览"));
        return;
    }
    // Set before the request, so a change signal emitted during it already reaches
    // continueCloudRestore.
    m_awaitingCloudReread = true;
    setStatus(QStringLiteral("正在再次核对云端版本…"));
    m_social->getCloudConfiguration();
    // A read that did not start would leave the copy read before as if it were fresh; the restore
    // goes ahead only after a read made for it.
    if (m_awaitingCloudReread && !m_social->cloudConfiguration().value(kBusy).toBool()) {
        const QString id = m_pendingRestoreId;
        dropCloudRestore();
        abandonCloudRestore(id);
    }
}

void DesktopActions::continueCloudRestore()
{
    if (!m_awaitingCloudReread || m_shuttingDown)
        return;
    const QVariantMap cloud = m_social->cloudConfiguration();
    // Busy notifications are waited through until the read settles.
    if (cloud.value(kBusy).toBool())
        return;
    const QString id = m_pendingRestoreId;
    // The revision must equal the one the preview was built from; any newer cloud write abandons
    // the restore.
    const bool current = cloud.value(kLoaded).toBool() && cloud.value(kRevision).toString() == m_pendingRestoreRevision
        && m_social->generation() == m_pendingRestoreGeneration;
    // Cleared before applying, so signals raised by the import neither continue this restore again
    // nor reach the replaced-preview check.
    dropCloudRestore();
    if (!current) {
        abandonCloudRestore(id);
        return;
    }
    tick();
    if (m_tools->applyImport(id))
        setStatus(QStringLiteral("已核对当前云端版本并恢复所选配置"));
    else
        setStatus(m_tools->status());
}

void DesktopActions::checkPendingRestorePreview()
{
    // Returns when nothing is pending or the tools still show the preview this restore built.
    if (m_pendingRestoreId.isEmpty()
        || m_tools->configurationPreview().value(kId).toString() == m_pendingRestoreId)
        return;
    dropCloudRestore();
    // cloudRestorePending now reads false, so the change is announced.
    emit changed();
}

void DesktopActions::cancelCloudRestore()
{
    dropCloudRestore();
    m_tools->cancelImport();
    setStatus(QStringLiteral("已取消配置恢复"));
}

void DesktopActions::abandonCloudRestore(const QString &previewId)
{
    // The import is cancelled only while it is still this restore's preview, so a newer preview
    // opened elsewhere stays.
    if (m_tools->configurationPreview().value(kId).toString() == previewId)
        m_tools->cancelImport();
    setStatus(QStringLiteral("云端版本或账号已变化，请重新读取并预览恢复"));
}

void DesktopActions::clearCloudBackupPreview()
{
    // changed is emitted only when a preview was actually dropped.
    if (m_cloudBackupPreview.isEmpty())
        return;
    m_cloudBackupPreview.clear();
    emit changed();
}

void DesktopActions::dropCloudRestore()
{
    // Emits nothing; callers announce the change themselves.
    m_pendingRestoreId.clear();
    m_pendingRestoreRevision.clear();
    m_pendingRestoreGeneration.clear();
    m_awaitingCloudReread = false;
}
