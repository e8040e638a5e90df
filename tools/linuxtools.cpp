#include "tools/linuxtools.h"

#include "tools/x11clipboardreader.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace PetTools {

NativeTools::~NativeTools() = default;

void NativeTools::watchVolume(QObject *, std::function<void()>) const
{
}

std::shared_ptr<NativeTools> makeNativeTools()
{
    return std::make_shared<LinuxTools>();
}

LinuxTools::LinuxTools(Launcher launcher, PulseAudioVolume sound)
    : m_launcher(std::move(launcher))
    , m_sound(std::move(sound))
{
}

bool LinuxTools::readVolume(VolumeSnapshot &out, QString *error) const
{
    return m_sound.read(out, error);
}

void LinuxTools::watchVolume(QObject *context, std::function<void()> changed) const
{
    m_sound.watch(context, std::move(changed));
}

bool LinuxTools::applyVolume(const QString &deviceId, const QList<float> &levels, std::optional<bool> mute,
                             QString *error)
{
    return m_sound.apply(deviceId, levels, mute, error);
}

QString LinuxTools::fileIdentity(const QString &path) const
{
    if (path.isEmpty())
        return QString();
    struct statx info {};
    const QByteArray native = QFile::encodeName(path);
    if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO | STATX_BTIME, &info)
        != 0)
        return QString();
    if (!(info.stx_mask & STATX_INO))
        return QString();
    // Device, inode and birth time: a file deleted and made again under the same name differs in its
    // birth time even where the inode number is reused. A file system without birth times gives 0:0.
    const quint64 device = makedev(info.stx_dev_major, info.stx_dev_minor);
    const bool born = info.stx_mask & STATX_BTIME;
    const qint64 seconds = born ? info.stx_btime.tv_sec : 0;
    const quint32 nanoseconds = born ? info.stx_btime.tv_nsec : 0;
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(device)
        .arg(quint32(info.stx_ino >> 32))
        .arg(quint32(info.stx_ino & 0xffffffffu))
        .arg(quint64(seconds))
        .arg(nanoseconds);
}

QByteArray LinuxTools::bookmark(const QString &path, QString *) const
{
    return fileIdentity(path).toUtf8();
}

QString LinuxTools::resolveBookmark(const QByteArray &bookmark, const QString &path, QString *error) const
{
    if (!bookmark.isEmpty() && fileIdentity(path).toUtf8() == bookmark)
        return path;
    if (error)
        *error = QStringLiteral("原项目已移动或被替换，请重新选择。");
    return QString();
}

bool LinuxTools::moveToTrash(const QString &, const QString &, QString *error)
{
    if (error)
        *error = QStringLiteral("Linux 本轮未接可验证的废纸篓撤销，文件未移动；请使用系统废纸篓。");
    return false;
}

bool LinuxTools::restoreFromTrash(const QString &, const QString &, QString *error)
{
    if (error)
        *error = QStringLiteral("Linux 恢复必须使用经过校验的废纸篓收据。");
    return false;
}

QVariantMap LinuxTools::desktopSnapshot() const
{
    // No file manager of this desktop tells other programs where its icons sit.
    return QVariantMap {
        {QStringLiteral("schema"), 1},
        {QStringLiteral("supported"), false},
        {QStringLiteral("canReadPositions"), false},
        {QStringLiteral("canWritePositions"), false},
        {QStringLiteral("readOnly"), true},
        {QStringLiteral("realDesktopWrites"), 0},
        {QStringLiteral("message"), QStringLiteral("Linux 桌面的文件管理器不提供图标坐标，无法只读检测；桌面保持原样。")},
    };
}

namespace {

// Password managers on KDE and GNOME desktops mark secrets with this hint.
const QString PasswordHint = QStringLiteral("x-kde-passwordManagerHint");

bool markedSecret(const ClipboardContent &content)
{
    return content.marks.value(PasswordHint) == "secret";
}

} // namespace

QFuture<ClipboardContent> LinuxTools::readClipboard(WantClipboardText wanted, qsizetype maxTextBytes) const
{
    const WantClipboardText wantText = [wanted = std::move(wanted)](const ClipboardContent &content) {
        return !markedSecret(content) && (!wanted || wanted(content));
    };
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (!m_clipboard)
            m_clipboard = std::make_shared<X11ClipboardReader>();
        return m_clipboard->read({PasswordHint}, wantText, maxTextBytes);
    }
    // Elsewhere (offscreen, tests) the clipboard lives in this process and answers at once.
    ClipboardContent content;
    const QMimeData *data = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        ? QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)
        : nullptr;
    if (data) {
        content.formats = data->formats();
        if (content.formats.contains(PasswordHint))
            content.marks.insert(PasswordHint, data->data(PasswordHint));
        if (data->hasText() && wantText(content)) {
            content.hasText = true;
            content.text = data->text();
        }
    }
    return QtFuture::makeReadyFuture(std::move(content));
}

bool LinuxTools::suppressClipboardCapture(const ClipboardContent &content) const
{
    return markedSecret(content);
}

bool LinuxTools::isApplication(const QString &path) const
{
    const QFileInfo info(path);
    return info.isFile() && (info.permissions() & QFileDevice::ExeOwner);
}

bool LinuxTools::launchApplication(const QString &path, QString *error)
{
    const bool started = m_launcher ? m_launcher(path) : QProcess::startDetached(path, {});
    if (!started && error)
        *error = QStringLiteral("系统未能打开这个项目。");
    return started;
}

} // namespace PetTools
