#pragma once

#include "updates/verify/contentrelease.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace PetUpdates {

struct ContentUpdateOptions;

// The most a release document, and the payload inside it, may hold.
inline constexpr qint64 kReleaseDocumentLimit = 1048576;

// Checks a signed release document against the store's key, client build, sequence floor and module
// kinds: the signature before anything of the payload is read, then every rule of the payload.
// Throws std::runtime_error with a short English text.
ContentRelease verifyReleaseDocument(const QByteArray &document, const ContentUpdateOptions &options);
// "<sequence>-<first 16 hex digits of the document's SHA-256>".
QString releaseIdFor(const QByteArray &document, const ContentRelease &release);

} // namespace PetUpdates
