#pragma once

#include <QtCore/QString>

// The one place where the social client's short error codes become the user's texts.
namespace PetSocial {

// The text of a service or client error code; unknown codes give "操作未完成（<first 80 characters>）".
QString errorText(const QString &code);
// The text of a credential error code ("interaction-required", "access-denied", "corrupt"; any
// other code gives the text for an unavailable store).
QString credentialErrorText(const QString &code);

} // namespace PetSocial
