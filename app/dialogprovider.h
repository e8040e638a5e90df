#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace PetApp {

// Every modal box the program shows, behind one interface so that tests answer them. Each runs its
// own event loop without a parent window; callers re-check what they depend on after it returns.
class DialogProvider
{
public:
    virtual ~DialogProvider();

    // The start-up's Yes/No question, No the default; true for Yes.
    virtual bool askYesNo(const QString &title, const QString &text) = 0;
    virtual void warn(const QString &title, const QString &text) = 0;

    // A question box with Yes and Cancel, Cancel the default, the text shown as plain text, fixed
    // size; true only for Yes (closing the box is Cancel).
    virtual bool confirm(const QString &title, const QString &text) = 0;

    // File choosers; an empty result (or list) when the user cancelled. An empty start folder leaves
    // it to the dialog, an empty filter shows every file.
    virtual QString openFile(const QString &caption, const QString &startFolder, const QString &filter) = 0;
    virtual QStringList openFiles(const QString &caption, const QString &startFolder, const QString &filter) = 0;
    virtual QString existingDirectory(const QString &caption, const QString &startFolder) = 0;
    // A chooser of one application: it shows the folders and, of the files, only those that
    // `isApplication` accepts (what this platform calls an application has no file-name pattern).
    virtual QString openApplication(const QString &caption, const QString &startFolder,
                                    const std::function<bool(const QString &path)> &isApplication) = 0;
    virtual QString saveFile(const QString &caption, const QString &proposedName, const QString &filter) = 0;
    // A save chooser that asks nothing about replacing an existing file, for a writer that refuses
    // every existing file itself: one clear refusal instead of a question whose yes still fails.
    virtual QString saveNewFile(const QString &caption, const QString &proposedName, const QString &filter);
};

} // namespace PetApp
