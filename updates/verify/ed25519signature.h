#pragma once

class QByteArray;

namespace PetUpdates {

// The one Ed25519 check of the program (content releases, software releases, the update helper):
// a 32-byte raw public key, a message of 1 byte to 1 MiB and a 64-byte signature. Every problem,
// including a key of small order, gives false; it never throws.
bool verifyEd25519Signature(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

// The Ed25519 check itself without the bounds on the message (RFC 8032 allows an empty one).
bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

} // namespace PetUpdates
