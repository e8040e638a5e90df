/*
 * Picks mapped files by font extension, in any letter case, and passes that filter to the pack's
 * page release, returning its result.
 */
#include "shell/fontpages.h"

#include "playback/pack/filepages.h"

#include <QRegularExpression>

qint64 releaseFontPages()
{
    static const QRegularExpression font(QStringLiteral("\\.(ttf|ttc|otf|otc|pfb|pfa)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    return PetPlayback::releaseFilePages(
        [](const QByteArray &path) { return font.match(QString::fromLocal8Bit(path)).hasMatch(); });
}
