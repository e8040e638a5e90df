/*
 * Routes every system volume change through a grant of one exact device and a check of the result.
 * refresh shows the current reading, and grant rereads the device and fixes it as the granted one.
 * setVolume, setMuted and restore all go through applyChange, which rereads the device, compares
 * it with the grant, writes once through the apply callback and hands over to verifyTick for
 * read-backs on the 40 ms timer. A checked change leaves a before-and-after pair that restore can
 * undo once, provided the device still reads as the after state. Any failed read or different
 * device ends the grant.
 */
#include "tools/volumecontrol.h"

#include <QtCore/QTimer>

#include <algorithm>
#include <stdexcept>

namespace {

// An empty list counts as silent and gives 0.
float loudest(const QList<float> &levels)
{
    return levels.isEmpty() ? 0.0f : *std::max_element(levels.cbegin(), levels.cend());
}

// The reading with the requested levels (when there are any) and mute state (when one is given).
VolumeSnapshot withRequest(VolumeSnapshot snapshot, const QList<float> &levels, std::optional<bool> mute)
{
    if (!levels.isEmpty())
        snapshot.levels = levels;
    if (mute)
        snapshot.muted = *mute;
    return snapshot;
}

} // namespace

VolumeControl::VolumeControl(Read read, Apply apply, QObject *parent)
    : QObject(parent)
    , m_read(std::move(read))
    , m_apply(std::move(apply))
    , m_refreshTimer(new QTimer(this))
    , m_checkTimer(new QTimer(this))
{
    // Both callbacks are required, and an empty one throws, so no later call has to check them.
    if (!m_read || !m_apply)
        throw std::invalid_argument("VolumeControl requires a read and an apply operation");
    m_refreshTimer->setObjectName(QStringLiteral("volumeRefreshTimer"));
    m_refreshTimer->setInterval(refreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &VolumeControl::refresh);
    m_checkTimer->setObjectName(QStringLiteral("volumeCheckTimer"));
    m_checkTimer->setInterval(checkIntervalMs);
    connect(m_checkTimer, &QTimer::timeout, this, &VolumeControl::verifyTick);
}

VolumeControl::~VolumeControl() = default;

QVariantMap VolumeControl::map() const
{
    QVariantMap map = m_current ? m_current->toMap() : QVariantMap();
    map.insert(QStringLiteral("authorized"), m_grant.has_value());
    map.insert(QStringLiteral("busy"), m_busy);
    // Undo is offered only while the device still reads, within 0.0001, as it did right after the
    // last change; any later change made elsewhere hides it.
    map.insert(QStringLiteral("canRestore"),
               m_grant && m_current && m_after && m_current->matches(*m_after, unchangedTolerance));
    map.insert(QStringLiteral("message"), m_message);
    return map;
}

bool VolumeControl::readDevice(VolumeSnapshot &out, QString *error) const
{
    QString reason;
    const bool read = m_read(out, &reason);
    if (error)
        *error = reason;
    return read;
}

bool VolumeControl::refuse(const QString &text)
{
    // Emits refused and then changed, and returns false so that callers can return its result
    // directly.
    emit refused(text);
    emit changed();
    return false;
}

bool VolumeControl::refuseLostDevice(const QString &text)
{
    revokeQuietly();
    m_current.reset();
    return refuse(text);
}

void VolumeControl::revokeQuietly()
{
    m_refreshTimer->stop();
    m_checkTimer->stop();
    m_grant.reset();
    m_before.reset();
    m_after.reset();
    m_pending.reset();
    m_busy = false;
    m_message = QStringLiteral("已撤销系统音量授权。");
}

void VolumeControl::revoke()
{
    revokeQuietly();
    emit changed();
}

void VolumeControl::reset()
{
    m_refreshTimer->stop();
    m_checkTimer->stop();
    // Unlike revokeQuietly, this also forgets the shown reading, the requested write and the fact
    // that the user had looked.
    m_current.reset();
    m_grant.reset();
    m_before.reset();
    m_after.reset();
    m_pending.reset();
    m_requestedLevels.clear();
    m_requestedMute.reset();
    m_restoring = false;
    m_busy = false;
    m_watching = false;
    m_checks = 0;
    m_message = QStringLiteral("当前会话尚未授权系统音量。");
}

void VolumeControl::deviceChanged()
{
    // Device notifications are ignored until the first refresh of the session.
    if (m_watching)
        refresh();
}

void VolumeControl::refresh()
{
    // Set even while busy, so that later device notifications still lead to a refresh.
    m_watching = true;
    // While a write is being checked nothing is read here, and verifyTick's read-backs update the
    // reading instead.
    if (m_busy)
        return;
    VolumeSnapshot reading;
    QString error;
    if (!readDevice(reading, &error)) {
        revokeQuietly();
        m_current.reset();
        m_message = error;
        emit changed();
        return;
    }
    // A different device ends the grant, but its reading is still shown so that the user can grant
    // it anew.
    if (m_grant && !reading.sameDevice(*m_grant)) {
        revokeQuietly();
        m_message = QStringLiteral("输出设备发生变化，请重新授权。");
    }
    m_current = reading;
    emit changed();
}

bool VolumeControl::grant()
{
    if (m_busy)
        return false;
    // Granting needs a reading the user has already seen, and the device read now must be that
    // same device.
    if (!m_current)
        return refuse(QStringLiteral("请先查看输出设备，再明确授权。"));
    VolumeSnapshot reading;
    if (!readDevice(reading) || !reading.sameDevice(*m_current))
        return refuseLostDevice(QStringLiteral("输出设备已变化，请刷新后重新授权。"));
    // A device can be granted when at least its volume or its mute switch is writable.
    if (!reading.volumeWritable && !reading.muteWritable)
        return refuse(QStringLiteral("此输出设备不支持系统音量控制。"));
    m_current = reading;
    m_grant = reading;
    m_refreshTimer->start();
    m_message = QStringLiteral("已允许当前会话控制此输出设备；切换账号、设备或撤销后失效。");
    emit changed();
    return true;
}

bool VolumeControl::setVolume(int percent)
{
    if (percent < 0 || percent > 100)
        return refuse(QStringLiteral("音量必须在 0–100 之间。"));
    if (!m_current || !m_current->volumeWritable)
        return refuse(QStringLiteral("请先查看支持音量调节的输出设备。"));
    // The loudest channel gets the requested level; the balance between channels stays.
    const float peak = loudest(m_current->levels);
    const float wanted = float(percent) / 100.0f;
    QList<float> levels;
    // Channels keep their ratio to the loudest one: levels of 0.4 and 0.8 at 50 % give 0.25 and
    // 0.5, and when every channel reads 0, each one gets 0.5.
    for (const float level : m_current->levels)
        levels.append(peak > 0.0f ? level / peak * wanted : wanted);
    return applyChange(levels, std::nullopt, false);
}

bool VolumeControl::setMuted(bool muted)
{
    // A mute request carries no levels, so the levels stay as they are.
    return applyChange({}, muted, false);
}

bool VolumeControl::restore()
{
    if (!m_before || !m_after)
        return refuse(QStringLiteral("暂无当前会话可恢复的音量操作。"));
    // Mute is restored only if the earlier reading had a mute switch; otherwise only the levels
    // are written back.
    const std::optional<bool> mute = m_before->hasMute ? std::optional<bool>(m_before->muted) : std::nullopt;
    // Because restoring is true, applyChange skips the rescaling and writes back exactly the
    // earlier levels.
    return applyChange(m_before->levels, mute, true);
}

bool VolumeControl::applyChange(const QList<float> &levels, std::optional<bool> mute, bool restoring)
{
    if (m_busy)
        return false;
    if (!m_grant)
        return refuse(QStringLiteral("请先允许当前会话控制所显示设备的音量。"));
    VolumeSnapshot fresh;
    if (!readDevice(fresh) || !fresh.sameDevice(*m_grant))
        return refuseLostDevice(QStringLiteral("输出设备已变化，未提交操作。"));
    QList<float> target = levels;
    if (!restoring && !levels.isEmpty()) {
        // Someone may have moved the balance since the levels were worked out: keep theirs.
        const float requested = loudest(levels);
        const float found = loudest(fresh.levels);
        target.clear();
        // Requested levels of 0.25 and 0.5 against fresh readings of 0.6 and 0.6 give a target of
        // 0.5 and 0.5, which is the requested loudest level on the current balance.
        for (const float level : fresh.levels)
            target.append(found > 0.0f ? level / found * requested : requested);
    }
    // Stored even when a check below refuses the change, so the view shows the latest reading.
    m_current = fresh;
    // An undo must not overwrite changes made after the change it undoes, so the device must still
    // read as m_after.
    if (restoring && !fresh.matches(*m_after, unchangedTolerance))
        return refuse(QStringLiteral("当前音量已被其他操作改变，未覆盖后续调整。"));
    if ((!target.isEmpty() && !fresh.volumeWritable) || (mute && !fresh.muteWritable))
        return refuse(QStringLiteral("设备不支持这项音量操作。"));
    // A request the device already meets writes nothing and counts as success, for example when
    // there are no channels and no mute is requested.
    if (withRequest(fresh, target, mute).matches(fresh, unchangedTolerance)) {
        m_message = QStringLiteral("当前已是所选状态。");
        emit changed();
        return true;
    }

    // The write is recorded before it is made.
    m_pending = fresh;
    m_requestedLevels = target;
    m_requestedMute = mute;
    m_restoring = restoring;
    m_busy = true;
    m_checks = 0;
    QString writeError;
    // The apply callback is called once; a failed write is never retried, only read back.
    if (m_apply(fresh.id, target, mute, &writeError)) {
        m_message = QStringLiteral("已提交，正在核对实际音量…");
        m_checkTimer->start();
        // The first read-back happens at once, and the check timer supplies the rest.
        verifyTick();
        return true;
    }

    VolumeSnapshot after;
    if (readDevice(after) && after.sameDevice(fresh)) {
        m_current = after;
        // A failed write that left the device unchanged keeps the old undo pair, while a partial
        // write becomes the new undo pair.
        if (after.matches(fresh, unchangedTolerance)) {
            m_message = QStringLiteral("未确认调整生效，读回状态未改变。");
        } else {
            m_before = fresh;
            m_after = after;
            m_message = QStringLiteral("调整部分完成，已记录实际状态，可尝试恢复。");
        }
    } else {
        // The refresh timer keeps running, so the next refresh shows whatever device is there now.
        m_grant.reset();
        m_before.reset();
        m_after.reset();
        m_current.reset();
        m_message = QStringLiteral("结果待核实，设备已变化；不会自动重试写入。");
    }
    m_busy = false;
    m_pending.reset();
    emit changed();
    return false;
}

void VolumeControl::verifyTick()
{
    // A tick that arrives after the check has ended, or after a revoke, only stops the timer.
    if (!m_busy || !m_pending || !m_grant) {
        m_checkTimer->stop();
        return;
    }
    VolumeSnapshot reading;
    if (!readDevice(reading) || !reading.sameDevice(*m_pending)) {
        revokeQuietly();
        m_current.reset();
        m_message = QStringLiteral("结果待核实，输出设备已变化；不会自动重试写入。");
        emit changed();
        return;
    }
    // The target is the pending reading with the requested levels and mute applied, matched within
    // 0.015 per channel.
    const bool reached =
        reading.matches(withRequest(*m_pending, m_requestedLevels, m_requestedMute), reachedTolerance);
    // The immediate call and each timer tick count as one read-back each, and the eighth miss ends
    // the check.
    if (!reached && ++m_checks < maxMissedChecks)
        return;

    m_checkTimer->stop();
    m_busy = false;
    m_current = reading;
    if (!reached) {
        // Only a reading that has moved away from the pre-write state replaces the undo pair.
        if (!reading.matches(*m_pending, unchangedTolerance)) {
            m_before = m_pending;
            m_after = reading;
        }
        m_message = QStringLiteral("系统读回与目标不一致，已保留实际结果；不会自动重试写入。");
    } else if (m_restoring) {
        // An undo cannot be undone again.
        m_before.reset();
        m_after.reset();
        m_message = QStringLiteral("已核对并恢复上次音量状态。");
    } else {
        // The undo pair holds what was actually read back, not what was requested.
        m_before = m_pending;
        m_after = reading;
        m_message = QStringLiteral("已核对系统音量调整结果。");
    }
    m_pending.reset();
    emit changed();
}
