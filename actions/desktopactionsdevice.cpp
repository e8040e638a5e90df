/*
 * Lets the user pick desktop shortcuts and drives device tasks (file organising, undoing an
 * organise, scheduled shutdown) through modal dialogs. Each task action fetches a preview map from
 * the hosted device tasks object. It turns that preview into confirmation text and hands it to
 * confirmOrCancel. That method confirms the plan by its preview id or cancels the task. Each
 * dialog runs its own event loop, so every step after one checks again that the tasks object still
 * exists and that the tools or social generation has not changed, and drops the result if either
 * has.
 */
#include "actions/desktopactions.h"

#include "app/dialogprovider.h"
#include "tools/localtools.h"
#include "social/socialclient.h"
#include "device/tasks.h"

#include <QFileInfo>
#include <QPointer>

namespace {

const QString kFile = QStringLiteral("file");
const QString kFolder = QStringLiteral("folder");
const QString kApplication = QStringLiteral("application");

} // namespace

QString DesktopActions::chooseShortcut()
{
    return chooseShortcut(QString());
}

// A non-empty kind other than the three known ones returns an empty path without opening a dialog;
// an empty kind falls through to the plain file dialog.
QString DesktopActions::chooseShortcut(const QString &kind)
{
    if (!kind.isEmpty() && kind != kFile && kind != kFolder && kind != kApplication)
        return QString();
    // The generation is taken before the dialog and compared afterwards, so a path picked while
    // the account changed is discarded as an empty string.
    const QString generation = m_social->generation();
    QString path;
    if (kind == kFolder)
        path = m_dialogs->existingDirectory(QStringLiteral("选择文件夹"), QString());
    else if (kind == kApplication)
        path = m_dialogs->openApplication(QStringLiteral("选择应用"), QString(),
                                          [tools = QPointer<LocalTools>(m_tools)](const QString &file) {
                                              // The filter holds the tools through a QPointer, so
                                              // if they are destroyed while the dialog is open
                                              // every file is rejected instead of being checked
                                              // through a dangling pointer.
                                              return tools && tools->isApplication(file);
                                          });
    else
        path = m_dialogs->openFile(QStringLiteral("选择文件"), QString(), QString());
    return m_social->generation() == generation ? path : QString();
}

void DesktopActions::chooseFeedFiles()
{
    setStatus(QStringLiteral("Windows 文件投喂尚未开放，请使用系统回收站。"));
}

bool DesktopActions::askConfirmation(const QString &title, const QString &text)
{
    return m_dialogs->confirm(title, text);
}

QString DesktopActions::planConfirmationText(const QVariantMap &preview)
{
    // A restore preview reverses the direction: each line shows target → source. For an item with
    // source a/x.txt and target a/b/x.txt, the restore text reads a/b/x.txt → a/x.txt.
    const bool restore = preview.value(QStringLiteral("kind")).toString() == QLatin1String("restore");
    QString text = restore ? QStringLiteral("撤回以下整理。原位置已有文件或内容已变化的项目会保留当前位置。\n\n")
                           : QStringLiteral("仅移动以下文件；目标同名文件不会被覆盖。\n\n");
    const QString source = QStringLiteral("source");
    const QString target = QStringLiteral("target");
    for (const QVariant &entry : preview.value(QStringLiteral("items")).toList()) {
        const QVariantMap item = entry.toMap();
        const QString from = item.value(restore ? target : source).toString();
        const QString to = item.value(restore ? source : target).toString();
        // A missing or non-numeric bytes entry prints as 0 bytes.
        text += from + QStringLiteral("\n→ ") + to + QLatin1Char('\n')
            + QString::number(item.value(QStringLiteral("bytes")).toLongLong()) + QStringLiteral(" 字节\n\n");
    }
    return text + QStringLiteral("此授权仅用于这一份计划，预览两分钟后失效。");
}

// The box runs its own event loop: the tasks object may be gone or the tools session renewed by the
// time it returns, and then nothing is confirmed or cancelled.
void DesktopActions::confirmOrCancel(const QString &title, const QString &text, const QVariantMap &preview,
                                     bool shutdown)
{
    QPointer<PetDevice::Tasks> tasks = m_tools->hostedDeviceTasks();
    const QString generation = m_tools->sessionGeneration();
    const bool confirmed = askConfirmation(title, text);
    if (!tasks || m_tools->sessionGeneration() != generation)
        return;
    // The preview's id names the exact plan being confirmed.
    const QString id = preview.value(QStringLiteral("id")).toString();
    // Declining, or closing the box, cancels the pending task rather than leaving it waiting.
    if (!confirmed)
        tasks->cancel();
    else if (shutdown)
        tasks->confirmShutdown(id);
    else
        tasks->confirmFiles(id);
}

void DesktopActions::organizeFiles()
{
    QPointer<PetDevice::Tasks> tasks = m_tools->hostedDeviceTasks();
    // A missing tasks object and a snapshot without supportedFiles set both get the same
    // unsupported status.
    if (!tasks || !tasks->snapshot().value(QStringLiteral("supportedFiles")).toBool()) {
        setStatus(QStringLiteral("此平台暂不支持文件整理，请使用系统文件管理器。"));
        return;
    }
    const QString generation = m_tools->sessionGeneration();
    const QStringList files =
        m_dialogs->openFiles(QStringLiteral("选择同一文件夹中的普通文件（最多 20 个、合计 64 MB）"), QString(), QString());
    // Each dialog is followed by the same three checks, because the tasks object or the session
    // may have changed while it was open.
    if (!tasks || m_tools->sessionGeneration() != generation || files.isEmpty())
        return;
    // The folder dialog starts in the folder of the first chosen file.
    const QString folder = m_dialogs->existingDirectory(QStringLiteral("选择已有的直接子文件夹"),
                                                        QFileInfo(files.first()).absolutePath());
    if (!tasks || m_tools->sessionGeneration() != generation || folder.isEmpty())
        return;
    const QVariantMap preview = tasks->previewOrganize(files, folder);
    // An empty preview means the tasks object refused the plan, and nothing is asked.
    if (preview.isEmpty())
        return;
    confirmOrCancel(QStringLiteral("确认本机文件整理"), planConfirmationText(preview), preview, false);
}

void DesktopActions::restoreOrganizedFiles(const QString &receiptId)
{
    // No dialog runs before the preview, so a plain pointer is enough here; confirmOrCancel does
    // its own checks around its box.
    PetDevice::Tasks *tasks = m_tools->hostedDeviceTasks();
    if (!tasks)
        return;
    const QVariantMap preview = tasks->previewRestore(receiptId);
    if (preview.isEmpty())
        return;
    confirmOrCancel(QStringLiteral("确认撤回文件整理"), planConfirmationText(preview), preview, false);
}

void DesktopActions::scheduleShutdown(int seconds)
{
    PetDevice::Tasks *tasks = m_tools->hostedDeviceTasks();
    if (!tasks)
        return;
    const QVariantMap preview = tasks->previewShutdown(seconds);
    if (preview.isEmpty())
        return;
    // The text combines the preview's device and action with the requested seconds. The final
    // argument true makes a confirmation call confirmShutdown instead of confirmFiles.
    const QString text = QStringLiteral("目标电脑：") + preview.value(QStringLiteral("device")).toString()
        + QLatin1Char('\n') + QString::number(seconds) + QStringLiteral(" 秒后：")
        + preview.value(QStringLiteral("action")).toString()
        + QStringLiteral("\n\n倒计时期间可取消。请先保存工作；不会强制关闭应用。退出、切换账号或长时间挂起将取消倒计时。"
                         "提交后是否关机由系统决定，Mipo 不会重复提交。");
    confirmOrCancel(QStringLiteral("确认本机关机计划"), text, preview, true);
}

void DesktopActions::cancelDeviceTask()
{
    // Without a hosted tasks object this does nothing.
    if (PetDevice::Tasks *tasks = m_tools->hostedDeviceTasks())
        tasks->cancel();
}
