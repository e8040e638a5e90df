/*
 * Forwards each platform primitive unchanged to the machine's own platform held in m_system, so a
 * test subclass overrides only the calls it wants to bend and calls the base version to reach real
 * behaviour. Every override here passes its arguments straight through and returns the system
 * platform's result as is. Subclasses can keep per-call state only in mutable members, because all
 * these overrides are const.
 */
#pragma once

#include "software/checks/softwareplatform.h"

// This machine's platform with one or two primitives replaced by a test.
class DelegatingPlatform : public PetSoftware::SoftwarePlatform
{
public:
    using Handle = PetSoftware::Handle;
    using PlatformHandle = PetSoftware::PlatformHandle;

    // Lookup by path and lookup by an already open handle are separate virtuals, so a subclass
    // that changes one overload leaves the other on the system platform.
    PetSoftware::EntryInfo inspect(const QString &path) const override { return m_system->inspect(path); }
    PetSoftware::EntryInfo inspect(const PlatformHandle &handle) const override { return m_system->inspect(handle); }
    Handle openNoFollow(const QString &path, bool directory) const override { return m_system->openNoFollow(path, directory); }
    Handle openNoFollowIn(const PlatformHandle &folder, const QString &name, bool directory) const override
    {
        return m_system->openNoFollowIn(folder, name, directory);
    }
    Handle openPrivateFolder(const QString &path) const override { return m_system->openPrivateFolder(path); }
    int folderDescriptor(const PlatformHandle &folder) const override { return m_system->folderDescriptor(folder); }
    // The buffer, offset and size go through untouched, and the count returned is the system
    // platform's own, so a short or failed read stays visible to the caller.
    qint64 readAt(const PlatformHandle &file, qint64 offset, char *buffer, qint64 size) const override
    {
        return m_system->readAt(file, offset, buffer, size);
    }
    bool makePrivate(const PlatformHandle &file) const override { return m_system->makePrivate(file); }
    bool createPrivateFolder(const QString &path) const override { return m_system->createPrivateFolder(path); }
    // The names list is an out-parameter filled by the system platform; limit is passed on without
    // a check here.
    bool entries(const PlatformHandle &folder, int limit, QStringList *names) const override
    {
        return m_system->entries(folder, limit, names);
    }
    bool removeFile(const PlatformHandle &folder, const QString &name) const override
    {
        return m_system->removeFile(folder, name);
    }
    bool removeFolder(const QString &path) const override { return m_system->removeFolder(path); }
    QString resolvedFolder(const QString &path) const override { return m_system->resolvedFolder(path); }
    bool holdFolder(const PlatformHandle &folder, bool alone) const override { return m_system->holdFolder(folder, alone); }
    quint32 currentUser() const override { return m_system->currentUser(); }
    QString localDataFolder() const override { return m_system->localDataFolder(); }
    QString executablePath() const override { return m_system->executablePath(); }
    Handle currentProcess() const override { return m_system->currentProcess(); }
    Handle openProcess(quint64 processId) const override { return m_system->openProcess(processId); }
    quint64 processId(const PlatformHandle &process) const override { return m_system->processId(process); }
    quint64 processStartTime(const PlatformHandle &process) const override { return m_system->processStartTime(process); }
    QString processImage(const PlatformHandle &process) const override { return m_system->processImage(process); }
    // The user id and, below, the exit code come back through pointers, so an override that wants
    // to observe them must call this base version first and read them only afterwards.
    bool processUser(const PlatformHandle &process, quint32 *user) const override { return m_system->processUser(process, user); }
    bool exitCode(const PlatformHandle &process, int *code) const override { return m_system->exitCode(process, code); }
    Handle startProcess(const PlatformHandle &program, const QString &name, const QStringList &arguments,
                        const PlatformHandle &folder) const override
    {
        return m_system->startProcess(program, name, arguments, folder);
    }
    Handle createEvent(const QString &name) const override { return m_system->createEvent(name); }
    Handle openEvent(const QString &name) const override { return m_system->openEvent(name); }
    bool setEvent(const PlatformHandle &event) const override { return m_system->setEvent(event); }
    // This is the only forwarded primitive with no result, so a failure to remove cannot be seen
    // through this class.
    void removeEvent(const QString &name) const override { m_system->removeEvent(name); }
    bool signalled(const PlatformHandle &object) const override { return m_system->signalled(object); }
    // The pointer vector is handed on as is; the handles it points to must stay alive for the
    // whole wait.
    int waitAny(const std::vector<const PlatformHandle *> &objects, int timeoutMs) const override
    {
        return m_system->waitAny(objects, timeoutMs);
    }
    bool isRunnableMagic(const QByteArray &head) const override { return m_system->isRunnableMagic(head); }

private:
    // A default member initializer gives each instance its own system platform at construction,
    // and implicit copies of a DelegatingPlatform share that one object through the shared
    // pointer.
    std::shared_ptr<PetSoftware::SoftwarePlatform> m_system = PetSoftware::makeSystemPlatform();
};
