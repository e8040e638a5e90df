#pragma once

#include "tools/clipboardcontent.h"

#include <QtCore/QFuture>
#include <QtCore/QStringList>
#include <QtCore/QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

// Reads the X clipboard through a connection of its own on a worker thread, so an owner that
// never answers holds only that thread, and only until the deadline or the next read. Qt's own
// clipboard waits for the owner on the GUI thread, seconds per format.
class X11ClipboardReader
{
public:
    // Whether to fetch the text, judged on the formats and marks read so far (on the worker thread).
    using WantText = std::function<bool(const ClipboardContent &)>;

    explicit X11ClipboardReader(int timeoutMs = 3000);
    // Ends the running read early and waits for it.
    ~X11ClipboardReader();

    X11ClipboardReader(const X11ClipboardReader &) = delete;
    X11ClipboardReader &operator=(const X11ClipboardReader &) = delete;

    // The offered formats, the data of those of `marks` offered, then the text when `wantText`
    // says so, taking at most `maxTextBytes`. A later read ends this one early with nothing; an
    // owner that does not answer by the deadline leaves what was read until then.
    QFuture<ClipboardContent> read(const QStringList &marks, WantText wantText, qsizetype maxTextBytes);

private:
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<quint64>> m_latest;
    int m_timeoutMs;
};
