#pragma once

#include "playback/pack/actioncatalog.h"
#include "storage/resourcereader.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QDeadlineTimer>
#include <QTest>

#include <functional>

#include <memory>

// Runs the event loop in short steps until the condition holds; false after five seconds.
inline bool waitFor(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(5000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(1);
    }
    return true;
}

// An in-memory action pack: atlas pages drawn in the test, a reader that logs every read and can be
// held at a gate so that a job is still running while the test changes the store.
class PackFixture
{
public:
    static QColor cellColour(int frame) { return QColor::fromHsv((frame * 37) % 360, 200, 220); }

    static QByteArray pngOf(const QImage &image)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png");
        return bytes;
    }

    static QByteArray atlasBytes(int frames, int columns, int cell, int startFrame = 0)
    {
        const int rows = (frames + columns - 1) / columns;
        QImage image(columns * cell, rows * cell, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (int i = 0; i < frames; ++i) {
            for (int y = 0; y < cell; ++y) {
                for (int x = 0; x < cell; ++x)
                    image.setPixelColor((i % columns) * cell + x, (i / columns) * cell + y, cellColour(startFrame + i));
            }
        }
        return pngOf(image);
    }

    static QString sha(const QByteArray &bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    // Adds a paged page of `frames` cells (`cell` pixels square) starting at clip frame `start`.
    PetPlayback::AtlasPage addPage(const QString &file, int start, int frames, int columns = 8, int cell = 2)
    {
        const QByteArray bytes = atlasBytes(frames, columns, cell, start);
        setFile(file, bytes);
        PetPlayback::AtlasPage page;
        page.file = file;
        page.sha256 = sha(bytes);
        page.startFrame = start;
        page.frameCount = frames;
        page.columns = columns;
        page.width = columns * cell;
        page.height = ((frames + columns - 1) / columns) * cell;
        page.paged = true;
        return page;
    }

    void setFile(const QString &file, const QByteArray &bytes)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->files.insert(file, bytes);
    }

    QStringList reads() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->reads;
    }

    // While closed, every read waits until open() lets one through.
    void close() { m_state->gated = true; }
    void open(int reads = 1) { m_state->gate.release(reads); }

    PetPlayback::ResourceReader reader() const
    {
        return [state = m_state](const QString &file, qint64 limit) {
            if (state->gated)
                state->gate.acquire();
            QMutexLocker lock(&state->mutex);
            state->reads.append(file);
            const auto it = state->files.constFind(file);
            if (it == state->files.constEnd())
                return PetPlayback::ReadResult{QByteArray(), QStringLiteral("missing %1").arg(file)};
            if (it->size() > limit)
                return PetPlayback::ReadResult{QByteArray(), QStringLiteral("too large")};
            return PetPlayback::ReadResult{*it, QString()};
        };
    }

private:
    struct State {
        QMutex mutex;
        QMap<QString, QByteArray> files;
        QStringList reads;
        QSemaphore gate;
        std::atomic<bool> gated{false};
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
