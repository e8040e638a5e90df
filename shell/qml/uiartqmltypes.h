#pragma once

#include "app/uiartworkitem.h"

#include <QtQml/qqmlregistration.h>

// Mipo.UiArt 1.0: the UI artwork item.
struct ProtectedUiArtworkQmlType
{
    Q_GADGET
    QML_FOREIGN(ProtectedUiArtwork)
    QML_NAMED_ELEMENT(ProtectedUiArtwork)
};
