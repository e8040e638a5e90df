/*
 * Forwards each volume request to m_volume and returns its answer unchanged, so reading, granting,
 * revoking, setting and restoring the system volume all keep their state there.
 */
#include "tools/localtools.h"

#include "tools/volumecontrol.h"

QVariantMap LocalTools::volume() const
{
    return m_volume->map();
}

void LocalTools::refreshVolume()
{
    m_volume->refresh();
}

bool LocalTools::grantVolume()
{
    return m_volume->grant();
}

void LocalTools::revokeVolume()
{
    m_volume->revoke();
}

bool LocalTools::setSystemVolume(int percent)
{
    return m_volume->setVolume(percent);
}

bool LocalTools::setSystemMuted(bool muted)
{
    return m_volume->setMuted(muted);
}

bool LocalTools::restoreVolume()
{
    return m_volume->restore();
}
