#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

// Identities shared by every store: ids the program creates are lower-case UUIDs without braces.
namespace Identity {

// A new random UUID, lower case, without braces.
QString newUuid();

// What a UUID text may have beyond 8-4-4-4-12 lower-case hexadecimal digits; every UUID check of the
// program is one reading of these.
enum UuidAllowance : unsigned {
    UuidStrict = 0,
    UuidAnyCase = 1, // upper-case digits too
    UuidBraces = 2,  // enclosed in {}
    UuidNil = 4,     // all digits zero
};
bool matchesUuid(QStringView text, unsigned allowed);

// True for the canonical form only: lower case, no braces, not the nil UUID.
bool isCanonicalUuid(const QString &text);
// True for the lower-case 8-4-4-4-12 form without braces; the nil UUID has it too.
bool hasLowerUuidForm(QStringView text);
// True for a UUID in either letter case, with or without braces, other than the nil UUID.
bool isUuid(const QString &text);
// The canonical form of a text isUuid accepts; an empty string for anything else.
QString normalizeUuid(const QString &text);
// The per-pet file stem of every store: sha256Hex of the compact JSON array [profile, owner, pet].
QString perPetFileStem(const QString &profileId, const QString &ownerId, const QString &petId);

} // namespace Identity
