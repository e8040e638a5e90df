/*
 * Adopts an earlier edition's exported data into the signed-in account in two asynchronous rounds.
 * Choosing a directory validates the account and stores a preview made of the directory, the plan
 * digest, the account generation and the account's selection record. Confirming validates again,
 * rebuilds the plan and commits only if the digest, generation and record all still match. Each
 * round bumps requestGeneration and captures the new value in its validation callback, so isStale
 * drops an answer that a later request, cancel, owner change or shutdown has overtaken.
 * checkAdoptedCopy reads an adopted target's inspection to confirm it is installed for a given
 * owner and pet.
 */
#include "transfer/profiletransfercontroller.h"

#include "actions/desktopactions.h"
#include "app/dialogprovider.h"
#include "business/localbusiness.h"
#include "migration/adoptedprofile.h"
#include "migration/adoptioncommit.h"
#include "migration/adoptionplan.h"
#include "storage/identity.h"
#include "storage/profilelayout.h"
#include "transfer/transferstate.h"
#include "social/authenticatedaccount.h"
#include "social/socialclient.h"
#include "tools/localtools.h"

#include <QtCore/QJsonObject>

namespace {

const QString kLegacySummary = QStringLiteral(
    "将采用原账号的养成状态、作息和快捷入口。当前副本保留，可切回；本机文件目标需重新选择，电脑权限不继承。"
    "当前旅程经历与纪念卡保持。");

} // namespace

void ProfileTransferController::chooseLegacyDirectory()
{
    if (!canChangeSelection() || !d->dialogs)
        return;
    // The generation is read before the modal chooser opens, so a directory picked while the
    // account changed is dropped instead of being previewed for another account.
    const QString generation = accountGeneration();
    const QString directory = d->dialogs->existingDirectory(QStringLiteral("选择旧版导出资料或隔离档目录"), QString());
    if (directory.isEmpty() || accountGeneration() != generation)
        return;
    prepareLegacyDirectory(directory);
}

void ProfileTransferController::prepareLegacyDirectory(const QString &directory)
{
    if (!canChangeSelection())
        return;
    clearPreview();
    d->busy = true;
    // Any validation still running now carries an older value, and isStale ignores its answer.
    const quint64 generation = ++d->requestGeneration;
    setStatus(QStringLiteral("正在验证当前账号与旧资料归属…"));
    d->social->validateAccount(this, [this, generation, directory](Account account, const QString &error) {
        showLegacyPreview(generation, directory, std::move(account), error);
    });
}

void ProfileTransferController::showLegacyPreview(quint64 generation, const QString &directory, Account account,
                                                  const QString &validationError)
{
    if (isStale(generation))
        return;
    d->busy = false;
    // A null account and an error text both stop the preview; with no text at all the user is told
    // to sign in first.
    if (!account || !validationError.isEmpty()) {
        setStatus(validationError.isEmpty() ? QStringLiteral("请先登录原邮箱再导入旧资料。") : validationError);
        return;
    }
    QString error;
    const std::unique_ptr<PetMigration::AdoptionPlan> plan = PetMigration::previewAccountAdoption(directory, account, &error);
    if (!plan) {
        setStatus(QStringLiteral("未能预览旧资料：") + error);
        return;
    }
    // The selection record is kept so that confirmation can notice another switch rewriting it in
    // between.
    const QByteArray record = readAccountSelection(account->accountKey, account->petId, &error);
    if (!error.isEmpty()) {
        setStatus(error);
        return;
    }
    d->previewKind = QStringLiteral("legacy");
    d->previewSource = directory;
    d->previewDigest = plan->planDigest();
    d->previewGeneration = accountGeneration();
    d->previewRecord = record;
    d->summary = kLegacySummary;
    setStatus(QStringLiteral("已确认旧资料属于当前账号和宠物，请确认是否采用。"));
}

void ProfileTransferController::confirmLegacy()
{
    if (!canChangeSelection() || d->previewDigest.isEmpty() || d->previewKind != QLatin1String("legacy"))
        return;
    // The preview stays pending only for the account generation it was built under; otherwise it
    // is cancelled.
    if (accountGeneration() != d->previewGeneration) {
        cancelPreview();
        setStatus(QStringLiteral("账号已变化，请重新选择旧资料。"));
        return;
    }
    d->busy = true;
    const quint64 generation = ++d->requestGeneration;
    setStatus(QStringLiteral("正在重新核对资料与账号…"));
    d->social->validateAccount(this, [this, generation](Account account, const QString &error) {
        applyLegacyAdoption(generation, std::move(account), error);
    });
}

void ProfileTransferController::applyLegacyAdoption(quint64 generation, Account account,
                                                    const QString &validationError)
{
    if (isStale(generation))
        return;
    d->busy = false;
    if (!account || !validationError.isEmpty()) {
        setStatus(validationError.isEmpty() ? QStringLiteral("账号验证未完成，请重试。") : validationError);
        return;
    }
    QString error;
    std::unique_ptr<PetMigration::AdoptionPlan> plan =
        PetMigration::previewAccountAdoption(d->previewSource, account, &error);
    // The plan is rebuilt from the stored directory instead of reused, so a directory edited after
    // the preview yields another digest and is refused; error is appended and stays empty when
    // only the digest or generation differ.
    if (!plan || plan->planDigest() != d->previewDigest || accountGeneration() != d->previewGeneration) {
        clearPreview();
        setStatus(QStringLiteral("资料或账号已变化，请重新预览。") + error);
        return;
    }
    const QByteArray record = readAccountSelection(account->accountKey, account->petId, &error);
    if (!error.isEmpty() || record != d->previewRecord) {
        clearPreview();
        setStatus(QStringLiteral("当前档案选择已变化，请重新预览。") + error);
        return;
    }
    const QString folder = d->profileDirectory + QLatin1Char('/') + ProfileLayout::kAdoptedAccounts;
    if (!ProfileTransfer::makeOwnerFolder(dataRoot(), folder)) {
        setStatus(QStringLiteral("无法创建独立旧档目录。"));
        return;
    }
    const QString uuid = Identity::newUuid();
    // Each adoption goes to a fresh uuid folder; on failure the preview is not cleared, so confirm
    // can be tried again.
    if (!PetMigration::commitAccountAdoption(*plan, folder + QLatin1Char('/') + uuid, account, d->previewDigest, &error,
                                             0)) {
        setStatus(QStringLiteral("旧资料未采用：") + error);
        return;
    }
    // A failed switch leaves the committed copy on disk; only the preview is dropped.
    if (!selectAdoptedProfile(uuid, account, &error)) {
        clearPreview();
        setStatus(QStringLiteral("旧资料已保留为独立副本，尚未切换：") + error);
        return;
    }
    // The routed copy changed, so the route counter moves on and the pending record hash is
    // discarded.
    ++d->routeCounter;
    d->pendingRecordHash.clear();
    clearPreview();
    d->desktopActions->resyncOwner();
    // The adoption stands either way; the text only reports whether business storage is writable
    // and the tools are healthy afterwards.
    setStatus(d->business->writable() && d->tools->healthy()
                  ? QStringLiteral("已采用旧账号资料，现有副本和旅程均保留。")
                  : QStringLiteral("旧档已保存但读取未通过，已暂停此账号资料。请保留原文件。"));
}

bool ProfileTransferController::checkAdoptedCopy(const QString &directory, const QString &owner, const QString &pet,
                                                 QString *profileId, QString *error) const
{
    // An error from the inspection ends the check; with a null error pointer this test is skipped.
    const QJsonObject inspection = PetMigration::inspectAdoptedTarget(directory, error);
    if (error && !error->isEmpty())
        return false;
    const QJsonObject summary = inspection.value(u"summary").toObject();
    const QString source = summary.value(u"sourceProfileId").toString();
    // Requires state installed, the given owner and pet, and a non-empty source id; a mismatch
    // returns false without adding error text.
    if (inspection.value(u"state") != QJsonValue(QStringLiteral("installed"))
        || summary.value(u"storageOwnerId") != QJsonValue(owner) || summary.value(u"petId") != QJsonValue(pet)
        || source.isEmpty())
        return false;
    *profileId = source;
    return true;
}
