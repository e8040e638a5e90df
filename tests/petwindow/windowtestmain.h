#pragma once

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

// The program's window setup (software scene graph, alpha buffers) on a chosen platform: the tests
// that drive a scriptable window system run offscreen, where the cursor is Qt's own; the others use
// the X server that the test command starts. A QApplication, as in the program: the tests link the
// widgets module, and Qt Test's input helpers then treat qApp as one.
#define PETWINDOW_TEST_MAIN(TestClass, platform)                                                         \
    int main(int argc, char **argv)                                                                     \
    {                                                                                                   \
        qputenv("QT_QPA_PLATFORM", platform);                                                           \
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);                                   \
        QQuickWindow::setDefaultAlphaBuffer(true);                                                      \
        QApplication app(argc, argv);                                                                   \
        TestClass test;                                                                                 \
        return QTest::qExec(&test, argc, argv);                                                         \
    }
