#include "tools/localtools.h"

#include "tools/devicereceiptmodel.h"
#include "tools/feedingbackend.h"
#include "tools/filefeeding.h"
#include "storage/keyedrowsmodel.h"
#include "storage/identity.h"
#include "storage/profilelayout.h"
#include "tools/nativetools.h"
#include "tools/shortcutlistmodel.h"
#include "tools/trashreceiptmodel.h"
#include "profile/roomsettings.h"
#include "storage/statestore.h"
#include "storage/strictjson.h"
#include "device/tasks.h"
#include "tools/volumecontrol.h"
#include "tools/volumesnapshot.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <stdexcept>

namespace {

bool boundedIdentity(const QString &text)
{
    return !text.isEmpty() && text.size() <= 512 && !text.contains(QChar(u'\0'));
}

bool boundedOwner(const QString &text)
{
    return text.size() <= 512 && !text.contains(QChar(u'\0'));
}

QString ownerOrGuest(const QString &owner)
{
    return owner.isEmpty() ? QStringLiteral("guest") : owner;
}

} // namespace

LocalTools::LocalTools(const QString &directory, const QString &profileId, const QString &petId, QObject *parent)
    : LocalTools(directory, profileId, petId, PetTools::makeNativeTools(), DeviceBackends::thisMachine(), parent)
{
}

LocalTools::LocalTools(const QString &directory, const QString &profileId, const QString &petId,
                       std::shared_ptr<PetTools::NativeTools> native, DeviceBackends devices, QObject *parent)
    : QObject(parent)
    , m_directory(directory)
    , m_profileId(profileId)
    , m_petId(petId)
    , m_owner(QStringLiteral("guest"))
    , m_native(std::move(native))
    , m_devices(std::move(devices))
    , m_minuteTimer(new QTimer(this))
    , m_shortcutModel(new ShortcutListModel(this))
    , m_clipboardModel(new KeyedRowsModel(this))
    , m_trashReceiptModel(new TrashReceiptModel(this))
    , m_deviceReceiptModel(new DeviceReceiptModel(this))
{
    if (directory.isEmpty() || !boundedIdentity(profileId) || !boundedIdentity(petId) || !m_native)
        throw std::invalid_argument("LocalTools requires bounded profile/pet identifiers and local directory");
    m_volume = new VolumeControl(
        [this](VolumeSnapshot &out, QString *error) { return m_native->readVolume(out, error); },
        [this](const QString &deviceId, const QList<float> &levels, std::optional<bool> mute, QString *error) {
            return m_native->applyVolume(deviceId, levels, mute, error);
        },
        this);
    // Refusals before anything reaches the device belong in the general status.
    connect(m_volume, &VolumeControl::refused, this, [this](const QString &text) { m_status = text; });
    connect(m_volume, &VolumeControl::changed, this, &LocalTools::announce);
    m_native->watchVolume(m_volume, [volume = m_volume] { volume->deviceChanged(); });
    m_sessionGeneration = Identity::newUuid();
    loadDocument();
    rebuildHosted();

    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &LocalTools::captureClipboard);

    // The atmosphere follows the time of day; the minute tick only tells QML when it has moved on.
    m_minuteTimer->setObjectName(QStringLiteral("atmosphereTimer"));
    m_minuteTimer->setInterval(60000);
    connect(m_minuteTimer, &QTimer::timeout, this, &LocalTools::announce);
    m_minuteTimer->start();
    updateRows();
    m_published = published();
}

LocalTools::~LocalTools()
{
    resetSession();
}

QVariantList LocalTools::published() const
{
    return {m_status, m_sessionGeneration, m_healthy, shortcuts(), groups(), canUndoShortcut(), trashReceipts(),
            m_clipboard, m_clipboardEnabled, m_clipboardPaused, room(), atmosphere(), volume(), m_desktopStatus,
            deviceTasks(), m_preview, configurationRecoveryRequired()};
}

void LocalTools::updateRows()
{
    m_shortcutModel->setRows(shortcuts());
    m_clipboardModel->setRows(m_clipboard);
    m_trashReceiptModel->setRows(trashReceipts());
    m_deviceReceiptModel->setRows(deviceTasks().value(QStringLiteral("receipts")).toList());
}

void LocalTools::announce()
{
    updateRows();
    QVariantList now = published();
    if (now == m_published)
        return;
    m_published = std::move(now);
    emit changed();
}

QAbstractItemModel *LocalTools::shortcutModel() const
{
    return m_shortcutModel;
}

QAbstractItemModel *LocalTools::clipboardModel() const
{
    return m_clipboardModel;
}

QAbstractItemModel *LocalTools::trashReceiptModel() const
{
    return m_trashReceiptModel;
}

QAbstractItemModel *LocalTools::deviceReceiptModel() const
{
    return m_deviceReceiptModel;
}

QVariantList LocalTools::shortcuts() const
{
    return m_document.value(QStringLiteral("shortcuts")).toList();
}

QVariantList LocalTools::groups() const
{
    return m_document.value(QStringLiteral("groups")).toList();
}

QVariantList LocalTools::trashReceipts() const
{
    return m_feeding ? m_feeding->receiptsForQml() : QVariantList();
}

QVariantMap LocalTools::room() const
{
    QVariantMap room = m_document.value(QStringLiteral("room")).toMap();
    room.insert(QStringLiteral("networkAvailable"), m_networkAvailable);
    room.insert(QStringLiteral("busy"), m_weatherBusy);
    return room;
}

QString LocalTools::documentPath() const
{
    const QString name = ProfileLayout::toolsFileName(Identity::perPetFileStem(m_profileId, m_owner, m_petId));
    return QDir::cleanPath(QDir(m_directory).absoluteFilePath(name));
}

QVariantMap LocalTools::defaultDocument(const QString &revision) const
{
    return QVariantMap {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("profile"), m_profileId},
        {QStringLiteral("owner"), m_owner},
        {QStringLiteral("pet"), m_petId},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("shortcuts"), QVariantList()},
        {QStringLiteral("groups"), QVariantList()},
        {QStringLiteral("room"), RoomSettings().toMap()},
    };
}

void LocalTools::loadDocument()
{
    m_healthy = true;
    m_pendingImport.clear();
    const QString path = documentPath();
    m_store = std::make_unique<StateStore>(path, maxDocumentBytes);
    m_revision = Identity::newUuid();
    m_document = defaultDocument(m_revision);

    if (QFileInfo(m_directory).isSymLink() || QFileInfo(path).isSymLink()) {
        m_healthy = false;
        m_status = QStringLiteral("配置目录或文件为链接，暂停读取与写入。");
        return;
    }
    const StateFile::ReadResult read = m_store->load();
    {
        // A transaction cut off mid-write leaves save files of the record and the snapshot behind.
        StateFile::Lock lock = m_store->lock();
        if (lock.tryLock() == StateFile::Status::Ok) {
            StateFile::removeSaveLeftovers(recordPath());
            StateFile::removeSaveLeftovers(path + QStringLiteral(".before-import"));
        }
    }
    if (read.status == StateFile::Status::Ok && !read.exists) {
        loadImportRecord();
        return;
    }

    QString error;
    bool accepted = false;
    QVariantMap loaded;
    if (read.status != StateFile::Status::Ok) {
        error = read.status == StateFile::Status::TooLarge || read.status == StateFile::Status::ReadOverCap
            ? QStringLiteral("配置超过 8 MB。")
            : StateFile::statusText(read.status);
    } else {
        QJsonObject json;
        accepted = tryParseStrictJsonObject(read.bytes, &json, documentBounds);
        loaded = json.toVariantMap();
        accepted = accepted && validateDocument(loaded, m_profileId, m_owner, m_petId, &error);
    }
    if (!accepted) {
        m_healthy = false;
        m_status = QStringLiteral("原配置已保留，暂停保存：")
            + (error.isEmpty() ? QStringLiteral("文件无法解析。") : error);
        return;
    }
    m_document = loaded;
    m_revision = loaded.value(QStringLiteral("revision")).toString();
    loadWeatherCache();
    loadImportRecord();
}

QString LocalTools::documentHash() const
{
    return QString::fromLatin1(m_store->expectedDigest().toHex());
}

bool LocalTools::fail(const QString &text)
{
    m_status = text;
    announce();
    return false;
}

bool LocalTools::failShortcut(const QString &text)
{
    return fail(text);
}

bool LocalTools::saveDocument(QVariantMap document, bool beforeImportSnapshot, const QString &revision)
{
    if (!m_healthy)
        return fail(QStringLiteral("配置不可写；原文件已保留。"));
    const QString path = documentPath();
    if (QFileInfo(m_directory).isSymLink() || QFileInfo(path).isSymLink())
        return fail(QStringLiteral("配置目录或文件为链接，未写入。"));
    document.insert(QStringLiteral("revision"), revision.isEmpty() ? Identity::newUuid() : revision);
    document = normalizedDocument(document);
    QString error;
    if (!validateDocument(document, m_profileId, m_owner, m_petId, &error))
        return fail(error);

    const StateFile::Status folder = StateFile::ensureDirectory(m_directory);
    if (folder != StateFile::Status::Ok && folder != StateFile::Status::DirectoryPermissionsFailed)
        return fail(QStringLiteral("无法创建本机配置目录。"));
    StateFile::Lock lock = m_store->lock();
    if (lock.tryLock() != StateFile::Status::Ok)
        return fail(QStringLiteral("另一进程正在修改配置，请稍后重试。"));
    const bool exists = QFileInfo::exists(path);
    if (exists && StateFile::verifyUnchanged(path, maxDocumentBytes, m_store->expectedDigest()) != StateFile::Status::Ok)
        return fail(QStringLiteral("配置已被另一份应用修改，原文件已保留；请重新打开。"));
    if (!exists && !m_store->expectedDigest().isEmpty())
        return fail(QStringLiteral("配置文件已被外部移除，暂停保存。"));

    const QByteArray bytes = compactJson(document);
    if (bytes.size() > maxDocumentBytes)
        return fail(QStringLiteral("配置超过 8 MB。"));
    const auto writeError = [](StateFile::Status status) {
        return status == StateFile::Status::Link ? QStringLiteral("配置路径为链接，未写入。")
                                                 : StateFile::statusText(status);
    };
    if (beforeImportSnapshot) {
        QVariantMap before = m_document;
        before.insert(QStringLiteral("preferences"), m_preferencesCopy);
        before.insert(QStringLiteral("schedule"), m_scheduleCopy);
        before = normalizedDocument(before);
        // The application may hold what the shared form cannot carry (a pet larger than it allows); the
        // snapshot then keeps the lists alone, so that restoring it gives them back and leaves the
        // application as it is, rather than writing a snapshot that its own restore refuses.
        if (!validateDocument(before, m_profileId, m_owner, m_petId, nullptr)) {
            before.remove(QStringLiteral("preferences"));
            before.remove(QStringLiteral("schedule"));
        }
        if (!validateDocument(before, m_profileId, m_owner, m_petId, &error))
            return fail(QStringLiteral("导入前快照保存失败：") + error);
        const StateFile::Status written = StateFile::writeAtomically(path + QStringLiteral(".before-import"),
                                                                     compactJson(before), maxDocumentBytes);
        if (written != StateFile::Status::Ok)
            return fail(QStringLiteral("导入前快照保存失败：") + writeError(written));
    }
    const StateFile::Status written = m_store->saveHoldingLock(bytes);
    if (written != StateFile::Status::Ok)
        return fail(QStringLiteral("保存失败，原配置已保留：") + writeError(written));

    m_document = document;
    m_revision = document.value(QStringLiteral("revision")).toString();
    m_status = QStringLiteral("已保存到当前本机档案。");
    announce();
    return true;
}

void LocalTools::resetSession()
{
    if (m_deviceTasks) {
        // The tasks end with the session; the reset itself announces nothing.
        m_deviceTasks->disconnect(this);
        m_deviceTasks->deactivate();
        m_deviceTasks.reset();
    }
    if (m_feeding) {
        m_feeding->invalidateSession();
        m_feeding.reset();
    }
    m_sessionGeneration = Identity::newUuid();
    m_clipboardEnabled = false;
    m_clipboardPaused = false;
    m_clipboard.clear();
    m_undoShortcut.clear();
    m_undoIndex = -1;
    dropPreview();
    m_pendingImport.clear();
    m_importBusy = false;
    m_desktopStatus.clear();
    m_desktopBusy = false;
    m_preferencesCopy.clear();
    m_scheduleCopy.clear();
    m_weatherRecord.clear();
    forgetWeatherRequest();
    m_weatherRequestedAt.reset();
    m_volume->reset();
}

void LocalTools::rebuildHosted()
{
    rebuildFileFeeding();
    rebuildDeviceTasks();
}

void LocalTools::rebuildDeviceTasks()
{
    if (!m_healthy || !m_devices.organizer || !m_devices.shutdown)
        return;
    std::shared_ptr<PetDevice::Organizer> organizer = m_devices.organizer();
    std::shared_ptr<PetDevice::ShutdownExecutor> executor = m_devices.shutdown();
    if (!organizer || !executor)
        return;
    // The record beside the tools document is named by the same key as the document.
    auto tasks = std::make_unique<PetDevice::Tasks>(m_directory,
                                                    Identity::perPetFileStem(m_profileId, m_owner, m_petId),
                                                    std::move(organizer), std::move(executor), Clock());
    if (m_deviceTasks)
        m_deviceTasks->disconnect(this);
    m_deviceTasks = std::move(tasks);
    connect(m_deviceTasks.get(), &PetDevice::Tasks::changed, this, &LocalTools::announce);
}

QVariantMap LocalTools::deviceTasks() const
{
    return m_deviceTasks ? m_deviceTasks->snapshot() : QVariantMap();
}

void LocalTools::interruptDeviceTasks()
{
    if (m_deviceTasks)
        m_deviceTasks->deactivate();
}

void LocalTools::rebuildFileFeeding()
{
    if (!m_healthy)
        return;
    std::shared_ptr<FeedingBackend> backend = makeFeedingBackend();
    if (!backend)
        return;
    auto feeding = std::make_shared<FileFeeding>(documentPath() + QStringLiteral(".feeding"), m_profileId, m_owner,
                                                 m_petId, std::move(backend));
    const std::weak_ptr<FileFeeding> weak = feeding;
    connect(feeding.get(), &FileFeeding::changed, this, [this, weak] {
        const std::shared_ptr<FileFeeding> current = weak.lock();
        if (current && current == m_feeding) {
            m_status = current->message();
            announce();
        }
    });
    m_feeding = std::move(feeding);
}

void LocalTools::renewSession()
{
    resetSession();
    loadDocument();
    rebuildHosted();
    if (m_healthy)
        m_status = QStringLiteral("会话已更新；剪贴板与电脑授权已清除。");
    announce();
}

void LocalTools::switchOwner(const QString &owner, const QString &petId)
{
    const QString next = ownerOrGuest(owner);
    if (!boundedOwner(next) || !boundedIdentity(petId)) {
        m_status = QStringLiteral("档案身份无效，未切换。");
        announce();
        return;
    }
    if (next == m_owner && petId == m_petId)
        return;
    resetSession();
    m_owner = next;
    m_petId = petId;
    loadDocument();
    rebuildHosted();
    if (m_healthy)
        m_status = QStringLiteral("已切换本机档案；剪贴板与电脑授权已清除。");
    announce();
}

void LocalTools::markOwnerUnavailable(const QString &owner, const QString &petId, const QString &reason)
{
    resetSession();
    m_owner = ownerOrGuest(owner);
    m_petId = petId;
    m_document.clear();
    m_healthy = false;
    m_status = reason;
    announce();
}

bool LocalTools::openProfile(const QString &directory, const QString &profileId, const QString &owner,
                             const QString &petId)
{
    const QString nextOwner = ownerOrGuest(owner);
    if (QDir::isRelativePath(directory) || !boundedIdentity(profileId) || !boundedIdentity(petId)
        || !boundedOwner(nextOwner))
        return false;
    const QString cleaned = QDir::cleanPath(directory);
    if (cleaned == m_directory && profileId == m_profileId && nextOwner == m_owner && petId == m_petId && m_healthy)
        return true;
    resetSession();
    m_directory = cleaned;
    m_profileId = profileId;
    m_owner = nextOwner;
    m_petId = petId;
    loadDocument();
    rebuildHosted();
    announce();
    return m_healthy;
}

void LocalTools::setNetworkAvailable(bool available)
{
    m_networkAvailable = available;
    if (!available)
        forgetWeatherRequest();
    announce();
}

bool LocalTools::setRoom(const QString &mode, const QString &fixedWeather, const QString &fixedPhase,
                         const QString &motion)
{
    QVariantMap room = m_document.value(QStringLiteral("room")).toMap();
    room.insert(QStringLiteral("mode"), mode);
    room.insert(QStringLiteral("fixedWeather"), fixedWeather);
    room.insert(QStringLiteral("fixedPhase"), fixedPhase);
    room.insert(QStringLiteral("motion"), motion);
    if (!normalizeRoom(room))
        return fail(QStringLiteral("房间选项无效。"));
    QVariantMap document = m_document;
    document.insert(QStringLiteral("room"), room);
    if (!saveDocument(document, false, QString()))
        return false;
    // An answer to a request made for the earlier setting is no longer wanted.
    forgetWeatherRequest();
    announce();
    return true;
}
