#include "tools/pulseaudiovolume.h"

#include "tools/volumesnapshot.h"

#include <QtCore/QDeadlineTimer>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/volume.h>

#include <cmath>

namespace {

QString serverFailed(int code)
{
    return QStringLiteral("系统声音服务操作失败（%1）。").arg(QString::fromUtf8(pa_strerror(code)));
}

struct SinkState
{
    bool found = false;
    QString description;
    pa_cvolume volume {};
    pa_channel_map map {};
    bool muted = false;
};

// One short-lived connection to the sound server, driven by a private main loop on the calling thread.
class PulseConnection
{
public:
    explicit PulseConnection(int timeoutMs)
        : m_deadline(timeoutMs)
        , m_loop(pa_mainloop_new())
    {
        if (m_loop)
            m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Mipo");
    }

    ~PulseConnection()
    {
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_mainloop_free(m_loop);
    }

    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    bool open(const QString &server, QString *error)
    {
        if (!m_context) {
            *error = QStringLiteral("无法连接系统声音服务（%1）。").arg(QString::fromUtf8(pa_strerror(PA_ERR_INTERNAL)));
            return false;
        }
        const QByteArray address = server.toUtf8();
        if (pa_context_connect(m_context, server.isEmpty() ? nullptr : address.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr)
            < 0) {
            *error = connectFailed();
            return false;
        }
        const bool settled = run([this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled) {
            *error = m_timedOut ? timedOut() : connectFailed();
            return false;
        }
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            *error = connectFailed();
            return false;
        }
        return true;
    }

    // The name of the default sink; nullopt when the query failed (error set).
    std::optional<QString> defaultSink(QString *error)
    {
        QString name;
        bool answered = false;
        auto callback = [](pa_context *, const pa_server_info *info, void *data) {
            auto *self = static_cast<std::pair<QString *, bool *> *>(data);
            if (!info)
                return;
            if (info->default_sink_name)
                *self->first = QString::fromUtf8(info->default_sink_name);
            *self->second = true;
        };
        std::pair<QString *, bool *> target(&name, &answered);
        if (!finish(pa_context_get_server_info(m_context, callback, &target), error))
            return std::nullopt;
        if (!answered) {
            *error = serverFailed(pa_context_errno(m_context));
            return std::nullopt;
        }
        return name;
    }

    // The sink called `name`; found is false when the server has no such sink.
    bool sink(const QString &name, SinkState &state, QString *error)
    {
        auto callback = [](pa_context *, const pa_sink_info *info, int eol, void *data) {
            auto *target = static_cast<SinkState *>(data);
            if (eol != 0 || !info)
                return;
            target->found = true;
            target->description = QString::fromUtf8(info->description ? info->description : "");
            target->volume = info->volume;
            target->map = info->channel_map;
            target->muted = info->mute != 0;
        };
        const QByteArray sinkName = name.toUtf8();
        if (finish(pa_context_get_sink_info_by_name(m_context, sinkName.constData(), callback, &state), error))
            return true;
        // A sink that is gone is not a failure of the server: the caller decides what it means.
        if (!m_timedOut && pa_context_errno(m_context) == PA_ERR_NOENTITY) {
            state.found = false;
            return true;
        }
        return false;
    }

    bool setVolume(const QString &name, const pa_cvolume &volume, QString *error)
    {
        const QByteArray sinkName = name.toUtf8();
        return confirmed(pa_context_set_sink_volume_by_name(m_context, sinkName.constData(), &volume, onSuccess,
                                                            &m_success),
                         error);
    }

    bool setMute(const QString &name, bool mute, QString *error)
    {
        const QByteArray sinkName = name.toUtf8();
        return confirmed(
            pa_context_set_sink_mute_by_name(m_context, sinkName.constData(), mute ? 1 : 0, onSuccess, &m_success),
            error);
    }

private:
    static void onSuccess(pa_context *, int success, void *data) { *static_cast<int *>(data) = success; }

    QString connectFailed() const
    {
        const int code = m_context ? pa_context_errno(m_context) : PA_ERR_INTERNAL;
        return QStringLiteral("无法连接系统声音服务（%1）。").arg(QString::fromUtf8(pa_strerror(code)));
    }

    static QString timedOut() { return QStringLiteral("系统声音服务没有及时响应。"); }

    bool confirmed(pa_operation *operation, QString *error)
    {
        m_success = -1;
        if (!finish(operation, error))
            return false;
        if (m_success != 1) {
            *error = serverFailed(pa_context_errno(m_context));
            return false;
        }
        return true;
    }

    // Runs the loop until the operation ends; false with the reason when it was cancelled or timed out.
    bool finish(pa_operation *operation, QString *error)
    {
        if (!operation) {
            *error = serverFailed(pa_context_errno(m_context));
            return false;
        }
        const bool done = run([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        const bool completed = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        if (!completed)
            *error = m_timedOut ? timedOut() : serverFailed(pa_context_errno(m_context));
        return completed;
    }

    template<typename Done>
    bool run(Done done)
    {
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
                return false;
            const qint64 remainingMs = m_deadline.remainingTime();
            if (remainingMs <= 0) {
                m_timedOut = true;
                return false;
            }
            if (pa_mainloop_prepare(m_loop, int(std::min<qint64>(remainingMs, 1000) * 1000)) < 0
                || pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }

    QDeadlineTimer m_deadline;
    pa_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    int m_success = -1;
    bool m_timedOut = false;
};

} // namespace

PulseAudioVolume::PulseAudioVolume(const QString &server, int timeoutMs)
    : m_server(server)
    , m_timeoutMs(timeoutMs)
{
}

bool PulseAudioVolume::read(VolumeSnapshot &out, QString *error) const
{
    PulseConnection connection(m_timeoutMs);
    if (!connection.open(m_server, error))
        return false;
    const std::optional<QString> device = connection.defaultSink(error);
    if (!device)
        return false;
    if (device->isEmpty()) {
        *error = QStringLiteral("系统声音服务没有默认输出设备。");
        return false;
    }
    SinkState sink;
    if (!connection.sink(*device, sink, error))
        return false;
    if (!sink.found) {
        *error = QStringLiteral("读取期间声音输出设备发生变化，请刷新。");
        return false;
    }
    if (sink.volume.channels == 0 || sink.volume.channels != sink.map.channels) {
        *error = QStringLiteral("系统返回了无效音量。");
        return false;
    }
    QList<qint32> channels;
    QList<float> levels;
    for (unsigned i = 0; i < sink.volume.channels; ++i) {
        // Above 100 % is a boost this control does not offer; such a reading is not a level of 0 to 1.
        if (sink.volume.values[i] > PA_VOLUME_NORM) {
            *error = QStringLiteral("系统返回了无效音量。");
            return false;
        }
        channels.append(qint32(sink.map.map[i]));
        levels.append(float(double(sink.volume.values[i]) / double(PA_VOLUME_NORM)));
    }
    const std::optional<QString> again = connection.defaultSink(error);
    if (!again || *again != *device) {
        *error = QStringLiteral("读取期间声音输出设备发生变化，请刷新。");
        return false;
    }
    out.id = *device;
    out.name = sink.description.isEmpty() ? QStringLiteral("默认输出设备") : sink.description;
    out.channels = channels;
    out.levels = levels;
    out.hasMute = true;
    out.muted = sink.muted;
    out.volumeWritable = true;
    out.muteWritable = true;
    return true;
}

bool PulseAudioVolume::apply(const QString &deviceId, const QList<float> &levels, std::optional<bool> mute,
                             QString *error) const
{
    const QString deviceChanged = QStringLiteral("输出设备发生变化，未向新设备发送操作。");
    PulseConnection connection(m_timeoutMs);
    QString detail;
    if (!connection.open(m_server, &detail)) {
        *error = deviceChanged;
        return false;
    }
    const std::optional<QString> device = connection.defaultSink(&detail);
    if (!device || *device != deviceId) {
        *error = deviceChanged;
        return false;
    }
    if (!levels.isEmpty()) {
        SinkState sink;
        if (!connection.sink(deviceId, sink, &detail) || !sink.found) {
            *error = deviceChanged;
            return false;
        }
        pa_cvolume volume {};
        if (qsizetype(sink.volume.channels) != levels.size()) {
            *error = QStringLiteral("音量参数无效。");
            return false;
        }
        volume.channels = sink.volume.channels;
        for (qsizetype i = 0; i < levels.size(); ++i) {
            const float level = levels.at(i);
            if (!std::isfinite(level) || level < 0.0f || level > 1.0f) {
                *error = QStringLiteral("音量参数无效。");
                return false;
            }
            volume.values[i] = pa_volume_t(std::lround(double(level) * PA_VOLUME_NORM));
        }
        if (!connection.setVolume(deviceId, volume, error))
            return false;
    }
    if (!mute)
        return true;
    const std::optional<QString> still = connection.defaultSink(&detail);
    if (!still || *still != deviceId) {
        *error = QStringLiteral("输出设备发生变化，未继续调整。");
        return false;
    }
    return connection.setMute(deviceId, *mute, error);
}
