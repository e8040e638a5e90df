#pragma once

#include "storage/jsonbounds.h"
#include "updates/verify/contentrelease.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace PetUpdates {

struct ContentUpdateOptions;

// The most a release document, and the payload inside it, may hold.
inline constexpr qint64 kReleaseDocumentLimit = 1048576;
// The envelope: two strings, its size their bound.
inline constexpr JsonBounds kReleaseEnvelopeBounds{.size = kReleaseDocumentLimit, .depth = 1, .values = 4};
// The payload inside, base64 in the envelope, holds at most 786,432 bytes. A file entry takes at least
// 98 of them (a one-character name, its digest, its size), so at most 8,024 entries of four values
// fit: 32,181 values with the modules' and the payload's own. None lies deeper than a file entry's
// member, and no string is longer than a safe name of 100; a name somewhat longer still meets the
// check that names its fault.
inline constexpr JsonBounds kReleasePayloadBounds{.size = kReleaseDocumentLimit, .depth = 5, .values = 65536, .stringLength = 1024};

// Checks a signed release document against the store's key, client build, sequence floor and module
// kinds: the signature before anything of the payload is read, then every rule of the payload.
// Throws std::runtime_error with a short English text.
ContentRelease verifyReleaseDocument(const QByteArray &document, const ContentUpdateOptions &options);
// "<sequence>-<first 16 hex digits of the document's SHA-256>".
QString releaseIdFor(const QByteArray &document, const ContentRelease &release);

} // namespace PetUpdates
