#include "tools/pulseaudiovolume.h"

#include "tools/volumesnapshot.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QThread>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>

#include <cmath>
#include <deque>

namespace {

// Lives on the thread that opened the connection; the loop thread emits, watchers hear it queued.
class VolumeNotifier : public QObject
{
    Q_OBJECT

signals:
    void changed();
};

constexpr qint64 retryAfterMs = 1000;
// Levels a sink accepts: anything from silence up to the library's largest volume.
constexpr double maxLevel = double(PA_VOLUME_MAX) / double(PA_VOLUME_NORM);

// The library's own texts are English; the volume card speaks the interface's language.
QString reasonOf(int code)
{
    switch (code) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
        return QStringLiteral("没有运行中的 PulseAudio 或 PipeWire 声音服务");
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
        return QStringLiteral("没有访问权限");
    case PA_ERR_TIMEOUT:
        return QStringLiteral("连接超时");
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_KILLED:
        return QStringLiteral("连接已断开");
    case PA_ERR_NOENTITY:
        return QStringLiteral("找不到输出设备");
    default:
        return QStringLiteral("错误代码 %1").arg(code);
    }
}

QString connectFailed(int code)
{
    return QStringLiteral("无法连接系统声音服务（%1）。").arg(reasonOf(code));
}

QString serverFailed(int code)
{
    return QStringLiteral("系统声音服务操作失败（%1）。").arg(reasonOf(code));
}

QString timedOut()
{
    return QStringLiteral("系统声音服务没有及时响应。");
}

QString waiting()
{
    return QStringLiteral("正在读取系统声音服务，请稍候。");
}

// The loop's lock, held by the loop thread only while it dispatches; never while it waits.
class Locked
{
public:
    explicit Locked(pa_threaded_mainloop *loop)
        : m_loop(loop)
    {
        if (m_loop)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~Locked()
    {
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

} // namespace

// Opened, reopened and closed by the thread that calls read and apply; everything below `loop` is
// shared with the loop thread's callbacks and touched only under the loop's lock.
class PulseAudioVolume::Private
{
public:
    enum class Phase { Closed, Connecting, Ready, Failed };

    struct Sink
    {
        bool known = false;
        QString name;
        QString description;
        pa_cvolume volume {};
        pa_channel_map map {};
        bool muted = false;
    };

    Private(const QString &server, int timeoutMs)
        : server(server)
        , timeoutMs(timeoutMs)
        , notifier(new VolumeNotifier)
    {
        clock.start();
    }

    ~Private()
    {
        close();
        if (notifier->thread() == QThread::currentThread())
            delete notifier;
        else
            notifier->deleteLater();
    }

    Private(const Private &) = delete;
    Private &operator=(const Private &) = delete;

    qint64 now() const { return clock.elapsed(); }

    // Opens the connection unless one is open; a failed one is tried again after a pause.
    void ensureOpen()
    {
        Phase current;
        qint64 since;
        {
            Locked locked(loop);
            current = phase;
            since = phaseSince;
        }
        if (current == Phase::Failed && now() - since >= retryAfterMs)
            close();
        else if (current != Phase::Closed)
            return;
        open();
    }

    void open()
    {
        unanswered.clear();
        serverKnown = false;
        defaultSink.clear();
        sink = Sink();
        sinkMissing = false;
        phaseSince = now();
        loop = pa_threaded_mainloop_new();
        if (loop)
            context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Mipo");
        if (!context) {
            fail(connectFailed(PA_ERR_INTERNAL));
            return;
        }
        pa_context_set_state_callback(context, onState, this);
        pa_context_set_subscribe_callback(context, onEvent, this);
        phase = Phase::Connecting;
        const QByteArray address = server.toUtf8();
        if (pa_context_connect(context, server.isEmpty() ? nullptr : address.constData(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr)
                < 0
            || pa_threaded_mainloop_start(loop) < 0) {
            fail(connectFailed(pa_context_errno(context)));
        }
    }

    // A connection that could not be started: nothing runs, the reason stays until the next try.
    void fail(const QString &reason)
    {
        close();
        phase = Phase::Failed;
        failure = reason;
        phaseSince = now();
    }

    void close()
    {
        if (loop)
            pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        if (loop) {
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
        }
        phase = Phase::Closed;
    }

    // Requests are answered in the order they were sent; the oldest unanswered one dates the silence.
    bool silent() const { return !unanswered.empty() && now() - unanswered.front() > timeoutMs; }

    bool send(pa_operation *operation)
    {
        if (!operation)
            return false;
        unanswered.push_back(now());
        pa_operation_unref(operation);
        return true;
    }

    void answered()
    {
        if (!unanswered.empty())
            unanswered.pop_front();
    }

    void askServer() { send(pa_context_get_server_info(context, onServer, this)); }

    static void onState(pa_context *context, void *data)
    {
        auto *self = static_cast<Private *>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->phase = Phase::Ready;
            self->phaseSince = self->now();
            if (pa_operation *subscribed = pa_context_subscribe(
                    context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
                    nullptr))
                pa_operation_unref(subscribed);
            self->askServer();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->phase = Phase::Failed;
            self->failure = connectFailed(pa_context_errno(context));
            self->phaseSince = self->now();
            self->unanswered.clear();
            emit self->notifier->changed();
            break;
        default:
            break;
        }
    }

    static void onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *data)
    {
        const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER)
            static_cast<Private *>(data)->askServer();
    }

    static void onServer(pa_context *context, const pa_server_info *info, void *data)
    {
        auto *self = static_cast<Private *>(data);
        self->answered();
        if (!info)
            return;
        const QString name = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
        const bool lost = name.isEmpty() && (!self->serverKnown || !self->defaultSink.isEmpty());
        self->serverKnown = true;
        self->defaultSink = name;
        // A new default is told once its reading has arrived; until then the last one stands.
        if (!name.isEmpty())
            self->send(pa_context_get_sink_info_by_name(context, name.toUtf8().constData(), onSink, self));
        else if (lost)
            emit self->notifier->changed();
    }

    static void onSink(pa_context *, const pa_sink_info *info, int eol, void *data)
    {
        auto *self = static_cast<Private *>(data);
        if (eol == 0 && info) {
            Sink reading;
            reading.known = true;
            reading.name = QString::fromUtf8(info->name ? info->name : "");
            reading.description = QString::fromUtf8(info->description ? info->description : "");
            reading.volume = info->volume;
            reading.map = info->channel_map;
            reading.muted = info->mute != 0;
            const Sink &old = self->sink;
            const bool same = old.known && old.name == reading.name && old.description == reading.description
                && old.muted == reading.muted && pa_cvolume_equal(&old.volume, &reading.volume)
                && pa_channel_map_equal(&old.map, &reading.map);
            self->sink = reading;
            self->sinkMissing = false;
            // Only a real change is told: watchers read again, and a read asks the server again.
            if (!same)
                emit self->notifier->changed();
            return;
        }
        self->answered();
        if (eol < 0 && !self->sinkMissing) {
            // The sink asked for is gone; whatever was read of it no longer holds. Told once, so
            // that a read asking again does not start a round of its own.
            self->sinkMissing = true;
            self->sink.known = false;
            emit self->notifier->changed();
        }
    }

    static void onWritten(pa_context *, int, void *data) { static_cast<Private *>(data)->answered(); }

    const QString server;
    const int timeoutMs;
    VolumeNotifier *notifier;
    QElapsedTimer clock;

    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    Phase phase = Phase::Closed;
    qint64 phaseSince = 0;
    QString failure;
    std::deque<qint64> unanswered; // when each request still waiting for its answer was sent
    bool serverKnown = false;
    QString defaultSink;
    Sink sink;
    bool sinkMissing = false;
};

PulseAudioVolume::PulseAudioVolume(const QString &server, int timeoutMs)
    : d(std::make_shared<Private>(server, timeoutMs))
{
}

void PulseAudioVolume::watch(QObject *context, std::function<void()> changed) const
{
    QObject::connect(d->notifier, &VolumeNotifier::changed, context, std::move(changed));
}

bool PulseAudioVolume::read(VolumeSnapshot &out, QString *error) const
{
    d->ensureOpen();
    Locked locked(d->loop);
    switch (d->phase) {
    case Private::Phase::Closed:
    case Private::Phase::Failed:
        *error = d->failure;
        return false;
    case Private::Phase::Connecting:
        *error = d->now() - d->phaseSince > d->timeoutMs ? timedOut() : waiting();
        return false;
    case Private::Phase::Ready:
        break;
    }
    if (d->silent()) {
        *error = timedOut();
        return false;
    }
    if (!d->serverKnown) {
        *error = waiting();
        return false;
    }
    const Private::Sink &sink = d->sink;
    if (d->defaultSink.isEmpty()) {
        *error = QStringLiteral("系统声音服务没有默认输出设备。");
        return false;
    }
    // While the reading of a new default is on its way, the last reading is what was there a moment
    // ago; with nothing on its way, the default could not be read.
    const bool settled = d->unanswered.empty();
    if (!sink.known || (settled && sink.name != d->defaultSink)) {
        *error = settled ? QStringLiteral("读取期间声音输出设备发生变化，请刷新。") : waiting();
        if (settled)
            d->askServer();
        return false;
    }
    if (sink.volume.channels == 0 || sink.volume.channels != sink.map.channels) {
        *error = QStringLiteral("系统返回了无效音量。");
        return false;
    }
    QList<qint32> channels;
    QList<float> levels;
    for (unsigned i = 0; i < sink.volume.channels; ++i) {
        channels.append(qint32(sink.map.map[i]));
        // Exact for every level below 256 times the norm, so a reading written back is the same volume.
        levels.append(float(double(sink.volume.values[i]) / double(PA_VOLUME_NORM)));
    }
    out.id = sink.name;
    out.name = sink.description.isEmpty() ? QStringLiteral("默认输出设备") : sink.description;
    out.channels = channels;
    out.levels = levels;
    out.hasMute = true;
    out.muted = sink.muted;
    out.volumeWritable = true;
    out.muteWritable = true;
    // Asking again keeps the reading fresh and shows a server that stopped answering.
    if (d->unanswered.empty())
        d->askServer();
    return true;
}

bool PulseAudioVolume::apply(const QString &deviceId, const QList<float> &levels, std::optional<bool> mute,
                             QString *error) const
{
    const QString deviceChanged = QStringLiteral("输出设备发生变化，未向新设备发送操作。");
    d->ensureOpen();
    Locked locked(d->loop);
    if (d->phase != Private::Phase::Ready || d->silent() || !d->serverKnown || d->defaultSink != deviceId) {
        *error = deviceChanged;
        return false;
    }
    const QByteArray sinkName = deviceId.toUtf8();
    if (!levels.isEmpty()) {
        const Private::Sink &sink = d->sink;
        if (!sink.known || sink.name != deviceId) {
            *error = deviceChanged;
            return false;
        }
        if (qsizetype(sink.volume.channels) != levels.size()) {
            *error = QStringLiteral("音量参数无效。");
            return false;
        }
        pa_cvolume volume {};
        volume.channels = sink.volume.channels;
        for (qsizetype i = 0; i < levels.size(); ++i) {
            const double level = double(levels.at(i));
            if (!std::isfinite(level) || level < 0.0 || level > maxLevel) {
                *error = QStringLiteral("音量参数无效。");
                return false;
            }
            volume.values[i] = pa_volume_t(std::llround(level * double(PA_VOLUME_NORM)));
        }
        if (!d->send(pa_context_set_sink_volume_by_name(d->context, sinkName.constData(), &volume,
                                                        Private::onWritten, d.get()))) {
            *error = serverFailed(pa_context_errno(d->context));
            return false;
        }
    }
    if (mute) {
        if (d->defaultSink != deviceId) {
            *error = QStringLiteral("输出设备发生变化，未继续调整。");
            return false;
        }
        if (!d->send(pa_context_set_sink_mute_by_name(d->context, sinkName.constData(), *mute ? 1 : 0,
                                                      Private::onWritten, d.get()))) {
            *error = serverFailed(pa_context_errno(d->context));
            return false;
        }
    }
    // Answered after the writes, so it reads their effect.
    if (!levels.isEmpty() || mute)
        d->send(pa_context_get_sink_info_by_name(d->context, sinkName.constData(), Private::onSink, d.get()));
    return true;
}

#include "pulseaudiovolume.moc"
