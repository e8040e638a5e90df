#pragma once

#include <QByteArray>

namespace ContentGen {

// The text of dependency-notices/THIRD_PARTY_NOTICES.txt.
QByteArray thirdPartyNotices();

} // namespace ContentGen
