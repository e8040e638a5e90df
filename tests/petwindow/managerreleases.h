#pragma once

#include "x11probe.h"

#include <QTest>

Q_DECLARE_METATYPE(X11Probe::ManagerSelection::Release)

// The ways a desktop manager lets go of its selection, as the rows of a test table (column "release").
inline void addManagerReleaseRows()
{
    using Release = X11Probe::ManagerSelection::Release;
    QTest::addColumn<Release>("release");
    QTest::newRow("disowns the selection") << Release::Disown;
    QTest::newRow("its window is destroyed") << Release::DestroyWindow;
    QTest::newRow("its connection closes") << Release::CloseConnection;
}
