#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace ContentGen {

struct Sound {
    QString file;
    QByteArray wav; // 16-bit PCM, mono, 22,050 Hz
};

QList<Sound> actionSounds();

} // namespace ContentGen
