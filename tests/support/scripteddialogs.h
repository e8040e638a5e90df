/*
 * Stands in for the program's dialog provider: each box records its kind and title in shown, file
 * and folder choosers also log their start folder or proposed name and their filter, and the
 * matching scripted callable gives the reply. The default callables decline, so confirmations
 * return false and choosers return nothing.
 */
#pragma once

#include "app/dialogprovider.h"

#include <QStringList>

#include <functional>

namespace MipoTest {

// Answers every box the way the test scripts it and records each one as "<kind>:<title>" (texts of
// confirmations in `texts`). An answer callable runs inside the box, as the user's reply would, so a
// test can change the world while a box is open.
class ScriptedDialogs final : public PetApp::DialogProvider
{
public:
    std::function<bool()> confirmAnswer = [] { return false; };
    std::function<QString()> fileAnswer = [] { return QString(); };
    std::function<QStringList()> filesAnswer = [] { return QStringList(); };
    std::function<QString()> folderAnswer = [] { return QString(); };
    std::function<QString()> saveAnswer = [] { return QString(); };

    // Entries read kind:title; confirmations also append their text to texts, and each chooser
    // adds one entry to both startFolders and filters, so those two stay aligned with each other
    // but not with shown.
    QStringList shown;
    QStringList texts;
    QStringList startFolders;
    QStringList filters;
    // The test of the last application chooser.
    std::function<bool(const QString &)> applicationTest;

    // Always answers no; no callable scripts this box.
    bool askYesNo(const QString &title, const QString &) override
    {
        shown << QStringLiteral("yesno:") + title;
        return false;
    }
    void warn(const QString &title, const QString &) override { shown << QStringLiteral("warn:") + title; }
    bool confirm(const QString &title, const QString &text) override
    {
        shown << QStringLiteral("confirm:") + title;
        texts << text;
        return confirmAnswer();
    }
    QString openFile(const QString &caption, const QString &startFolder, const QString &filter) override
    {
        note(QStringLiteral("open:") + caption, startFolder, filter);
        return fileAnswer();
    }
    QStringList openFiles(const QString &caption, const QString &startFolder, const QString &filter) override
    {
        note(QStringLiteral("files:") + caption, startFolder, filter);
        return filesAnswer();
    }
    QString existingDirectory(const QString &caption, const QString &startFolder) override
    {
        note(QStringLiteral("folder:") + caption, startFolder, QString());
        return folderAnswer();
    }
    // Shares fileAnswer with openFile, and keeps the caller's test so a test can later try it on
    // candidate paths through applicationTest.
    QString openApplication(const QString &caption, const QString &startFolder,
                            const std::function<bool(const QString &)> &isApplication) override
    {
        note(QStringLiteral("application:") + caption, startFolder, QString());
        applicationTest = isApplication;
        return fileAnswer();
    }
    // For both save boxes the proposed name is what goes into startFolders.
    QString saveFile(const QString &caption, const QString &proposedName, const QString &filter) override
    {
        note(QStringLiteral("save:") + caption, proposedName, filter);
        return saveAnswer();
    }
    QString saveNewFile(const QString &caption, const QString &proposedName, const QString &filter) override
    {
        note(QStringLiteral("savenew:") + caption, proposedName, filter);
        return saveAnswer();
    }

private:
    void note(const QString &what, const QString &startFolder, const QString &filter)
    {
        shown << what;
        startFolders << startFolder;
        filters << filter;
    }
};

} // namespace MipoTest
