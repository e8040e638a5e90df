#pragma once

#include <QByteArray>
#include <QSet>

#include <functional>

namespace PetPlayback {

// Drops from the program the resident pages of the read-only private file mappings whose path `wanted`
// accepts, where no page was ever copied (a library's relocated data was, and stays). They are clean
// copies of the file, so the next read faults them back in from the page cache. Returns the resident
// bytes dropped (0 where /proc is not there).
qint64 releaseFilePages(const std::function<bool(const QByteArray &path)> &wanted);

// The paths of the files mapped into the program now.
QSet<QByteArray> mappedFiles();

} // namespace PetPlayback
