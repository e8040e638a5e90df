/*
 * Supplies the one data table shared by the clipboard history tests: each row copies a text,
 * sometimes with one extra format and its data, and states whether the history is expected to keep
 * it.
 */
#pragma once

#include <QTest>

// What the clipboard history keeps and what it skips: one table for each way the clipboard is read.
inline void clipboardCases()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("recorded");

    QTest::newRow("plain text") << QStringLiteral("从别的程序复制的文字") << "" << QByteArray() << true;
    QTest::newRow("16000 units") << QString(16000, u'a') << "" << QByteArray() << true;
    // 16000 characters of three UTF-8 bytes each make 48000 bytes and are still expected to be
    // kept, so the expected limit counts UTF-16 units, not encoded bytes.
    QTest::newRow("16000 units of three UTF-8 bytes each") << QString(16000, u'汉') << "" << QByteArray() << true;
    QTest::newRow("16001 units") << QString(16001, u'a') << "" << QByteArray() << false;
    QTest::newRow("spaces and line breaks") << " \n\t \r\n" << "" << QByteArray() << false;
    QTest::newRow("password marker") << "hunter2" << "org.nspasteboard.ConcealedType" << QByteArray() << false;
    QTest::newRow("marker in another case inside a longer name")
        << "hunter2" << "application/x-excludeclipboardcontentfrommonitorprocessing-v2" << QByteArray() << false;
    QTest::newRow("history marker with any data") << "hunter2" << "CanIncludeInClipboardHistory" << QByteArray("1") << false;
    QTest::newRow("desktop password-manager hint") << "hunter2" << "x-kde-passwordManagerHint" << QByteArray("secret") << false;
    // The same hint format with data "secret" above is skipped, so the data decides here and not
    // the format alone.
    QTest::newRow("other hint value") << "plain" << "x-kde-passwordManagerHint" << QByteArray("none") << true;
}
