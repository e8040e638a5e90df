#pragma once

#include "storage/clock.h"

#include "playback/pack/actioncatalog.h"
#include "playback/pack/decodedatlas.h"
#include "storage/resourcereader.h"

#include <QImage>
#include <QObject>

#include <functional>
#include <memory>

namespace PetPlayback {

// Decoded atlas pages and action sounds of one action pack, shared by every pet that shows it.
// Pages and sounds are read one at a time on a private one-thread pool; decoded pages stay within
// a byte budget. GUI thread only.
class SharedFrameStore : public QObject
{
    Q_OBJECT

public:


    SharedFrameStore(ResourceReader reader, const QString &contentIdentity, QObject *parent, quint64 byteBudget,
                     unsigned retentionMs, Clock clock = {});
    ~SharedFrameStore() override;

    bool registerInstance(const QString &instance);
    void releaseInstance(const QString &instance);
    bool retainRun(const QString &instance, quint64 runToken, const QList<AtlasPage> &pages, bool wholeRun);
    void prefetch(const QString &instance, const QList<AtlasPage> &pages);
    QImage frameImage(const AtlasPage &page, int frame, int cellSize);
    // The same with the page's key (AtlasPage::key) worked out by the caller, who asks often.
    QImage frameImage(const AtlasPage &page, const QString &key, int frame, int cellSize);
    bool frameShown(const QString &instance, quint64 runToken, int frame);
    QString pageError(const AtlasPage &page) const;
    QString pageError(const QString &key) const;
    void requestAudio(const QString &instance, const QString &file, quint64 generation);
    void cancelAudio(const QString &instance);
    bool isRevoked() const;
    void revoke();

    QString contentIdentity() const;
    // Bytes of the decoded pages held now; never above the budget.
    quint64 decodedBytes() const;
    quint64 byteBudget() const;
    bool isDecoded(const AtlasPage &page) const;

    // The two pool jobs; they touch only their arguments and never throw.
    static DecodedAtlas decodeAtlasPage(const AtlasPage &page, const ResourceReader &reader);
    static ReadResult readSound(const ResourceReader &reader, const QString &file);

signals:
    void resourceReady(const QString &key);
    void resourceFailed(const QString &key, const QString &error);
    void audioReady(const QString &instance, quint64 generation, const QByteArray &bytes, const QString &error);
    void revoked();

private:
    void pump();
    void evictIdle();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace PetPlayback
