#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

// One read of the system clipboard for the history: what its owner offers, the data of the few
// formats that mark content as not for history, and the text when it was wanted.
struct ClipboardContent
{
    QStringList formats;
    QHash<QString, QByteArray> marks; // by format name, for the marking formats the owner offered
    bool hasText = false;             // the text was read
    bool textTooLong = false;         // text was offered, longer than the reader takes
    QString text;
};
