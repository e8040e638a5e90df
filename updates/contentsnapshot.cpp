/*
 * ContentSnapshot holds a shared pointer to const Data, so its copies share one immutable record.
 * reader() builds a module reader whose lambda also captures that pointer, which keeps the data
 * and its lease alive while the reader lives. An empty snapshot gives an empty id from releaseId
 * and throws from require and reader.
 */
#include "updates/contentsnapshot.h"

#include "updates/storedrelease.h"

#include <stdexcept>

namespace PetUpdates {

ContentSnapshot::ContentSnapshot(std::shared_ptr<const Data> data)
    : m_data(std::move(data))
{
}

QString ContentSnapshot::releaseId() const
{
    return m_data ? m_data->releaseId : QString();
}

const ContentSnapshot::Data &ContentSnapshot::require() const
{
    if (!m_data)
        throw std::runtime_error("Empty snapshot");
    return *m_data;
}

PetPlayback::ResourceReader ContentSnapshot::reader(const QString &moduleId) const
{
    if (!m_data)
        throw std::runtime_error("Snapshot session mismatch");
    for (const ContentModule &module : m_data->modules) {
        if (module.id != moduleId)
            continue;
        // The module's files lie in the release directory under a folder named by the module id.
        PetPlayback::ResourceReader read = moduleReader(m_data->root, m_data->directory + QLatin1Char('/') + module.id, module);
        // The reader holds the data, and with it the lease, for as long as it lives.
        return [data = m_data, read = std::move(read)](const QString &path, qint64 limit) { return read(path, limit); };
    }
    // The first module with a matching id is used; reaching here means no module had it.
    throw std::runtime_error("Module not present");
}

} // namespace PetUpdates
