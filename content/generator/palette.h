/*
 * Fixed colours shared by the pet drawing code. Each function builds a fresh QColor from constant
 * channels, so a caller can change its copy, as the shadow and blush code does with alpha, without
 * touching the palette. Only glass and water carry an alpha below full; every other colour is
 * opaque.
 */
#pragma once

#include <QColor>

namespace ContentGen::Palette {

inline QColor outline() { return QColor(0x6b, 0x44, 0x32); }
inline QColor outlineSoft() { return QColor(0x9a, 0x6c, 0x55); }
inline QColor fur() { return QColor(0xf7, 0xb5, 0x6e); }
inline QColor stripe() { return QColor(0xe5, 0x8e, 0x4a); }
inline QColor cream() { return QColor(0xff, 0xf2, 0xde); }
inline QColor innerEar() { return QColor(0xf8, 0xb4, 0xb4); }
inline QColor blush() { return QColor(0xff, 0x86, 0x9c); }
inline QColor eye() { return QColor(0x3a, 0x2a, 0x24); }
inline QColor nose() { return QColor(0xee, 0x85, 0x95); }
inline QColor mouth() { return QColor(0x8a, 0x3b, 0x3b); }
inline QColor tongue() { return QColor(0xf5, 0x8f, 0x9c); }
// Translucent so whatever lies behind the glass shows through, with the water fill drawn over it
// inside the glass outline.
inline QColor glass() { return QColor(0xdf, 0xf1, 0xfa, 0xd8); }
inline QColor water() { return QColor(0x7c, 0xc4, 0xe8, 0xe0); }
inline QColor sparkle() { return QColor(0xff, 0xd5, 0x4a); }
inline QColor sparkleSoft() { return QColor(0xff, 0xe9, 0x9e); }
inline QColor note() { return QColor(0x7a, 0xc8, 0xc0); }
inline QColor noteAlt() { return QColor(0xf0, 0x8f, 0xb0); }
inline QColor heart() { return QColor(0xff, 0x7b, 0x95); }
inline QColor anger() { return QColor(0xe2, 0x4a, 0x4a); }

} // namespace ContentGen::Palette
