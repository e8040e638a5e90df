#include "profile/transfer/profiletransfercontroller.h"

#include "profile/transfer/transferstate.h"

// The adoption of an earlier edition's export lands with the account adoption code; until then the
// legacy flow refuses plainly.
void ProfileTransferController::chooseLegacyDirectory()
{
    if (!canChangeSelection())
        return;
    setStatus(QStringLiteral("未能预览旧资料：") + QStringLiteral("Account adoption is unavailable"));
}

void ProfileTransferController::prepareLegacyDirectory(const QString &) {}

void ProfileTransferController::showLegacyPreview(quint64, const QString &, Account, const QString &) {}

void ProfileTransferController::confirmLegacy() {}

void ProfileTransferController::applyLegacyAdoption(quint64, Account, const QString &) {}

bool ProfileTransferController::checkAdoptedCopy(const QString &, const QString &, const QString &, QString *,
                                                 QString *) const
{
    return false;
}
