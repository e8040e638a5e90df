#pragma once

#include <QtGlobal>

// FreeType maps each font file whole and reads its tables in place: every page a face ever touched
// (a CJK face touches megabytes of outlines and subroutines) stays counted to the program while the
// face lives, which in Qt's font cache is until the program ends. Once no window draws text, those
// pages are dropped from the program; they are clean copies of the file, so the next glyph faults them
// back in from the page cache. Returns the resident bytes dropped (0 where /proc is not there).
qint64 releaseFontPages();
