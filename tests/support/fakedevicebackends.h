#pragma once

// Device-task backends that never reach the computer: a session and a shutdown the test controls,
// and file-move plans whose items and outcomes the test writes. For the device tasks and their host.
#include "device/moveplan.h"
#include "device/organizer.h"
#include "device/sessionidentity.h"
#include "device/shutdownexecutor.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <memory>

namespace DeviceTest {

// A session that stays what the test makes it and a shutdown that never reaches the system.
class FakeExecutor : public PetDevice::ShutdownExecutor
{
public:
    PetDevice::SessionIdentity current{QStringLiteral("3f1c-device-user"), QStringLiteral("logon-1"),
                                       QStringLiteral("boot-1"), QStringLiteral("test-pc"), true};
    bool accept = true;
    QString reply;
    int submits = 0;

    PetDevice::SessionIdentity sessionIdentity() override { return current; }
    QString actionText() const override { return QStringLiteral("测试关机请求"); }
    bool available() override { return current.valid; }
    bool submit(const PetDevice::SessionIdentity &, QString &message) override
    {
        ++submits;
        message = reply;
        return accept;
    }
};

// Plans whose items and move outcomes the test writes; nothing on disk is touched.
class ScriptedOrganizer : public PetDevice::Organizer
{
public:
    bool isSupported = true;
    QString refusal;                        // non-empty: every plan is refused with it
    QVariantList items;                     // the items of every organizing plan
    QList<PetDevice::MoveResult> outcomes;  // one per move, in order; then outcome 0
    int moves = 0;

    static QVariantMap item(int index, int textLength = 8)
    {
        const QString text = QString(textLength, QLatin1Char('x'));
        return {{QStringLiteral("source"), QStringLiteral("/home/u/docs/%1-").arg(index) + text},
                {QStringLiteral("target"), QStringLiteral("/home/u/docs/sorted/%1-").arg(index) + text},
                {QStringLiteral("identity"), text},
                {QStringLiteral("fingerprint"), text},
                {QStringLiteral("bytes"), qint64(index)},
                {QStringLiteral("sourceParentIdentity"), text},
                {QStringLiteral("targetParentIdentity"), text},
                {QStringLiteral("state"), QStringLiteral("planned")}};
    }

    bool supported() const override { return isSupported; }
    std::unique_ptr<PetDevice::MovePlan> planOrganize(const QStringList &, const QString &, QString &error) override
    {
        return plan(items, error);
    }
    std::unique_ptr<PetDevice::MovePlan> planRestore(const QVariantMap &restored, QString &error) override
    {
        return plan({restored}, error);
    }

private:
    class Plan : public PetDevice::MovePlan
    {
    public:
        Plan(ScriptedOrganizer *owner, QVariantList items) : m_owner(owner), m_items(std::move(items)) {}
        QVariantList items() const override { return m_items; }
        PetDevice::MoveResult moveItem(int index) override
        {
            if (index < 0 || index >= m_items.size())
                return {1, QStringLiteral("项目索引无效。")};
            const int move = m_owner->moves++;
            return move < m_owner->outcomes.size() ? m_owner->outcomes.at(move) : PetDevice::MoveResult{0, QString()};
        }

    private:
        ScriptedOrganizer *m_owner;
        QVariantList m_items;
    };

    std::unique_ptr<PetDevice::MovePlan> plan(const QVariantList &planned, QString &error)
    {
        if (!refusal.isEmpty()) {
            error = refusal;
            return nullptr;
        }
        return std::make_unique<Plan>(this, planned);
    }
};

} // namespace DeviceTest
