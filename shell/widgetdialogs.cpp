/*
 * Implements DialogProvider with Qt Widgets message boxes and file dialogs. Yes/no and confirm
 * questions share one helper. The helper shows plain text and makes the negative button both the
 * default and the escape button, so Enter or Escape without a choice gives false. Every file
 * chooser starts from startingPoint. The application chooser uses Qt's own dialog with a proxy
 * model, and that model applies the caller's predicate to files while keeping folders.
 */
#include "shell/widgetdialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QSortFilterProxyModel>

namespace PetApp {

namespace {

// Folders, to move through, and the files the test accepts.
class AcceptedFiles final : public QSortFilterProxyModel
{
public:
    explicit AcceptedFiles(std::function<bool(const QString &)> accepts) : m_accepts(std::move(accepts)) {}

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        // When the source is not a QFileSystemModel, every row is accepted. Folders are always
        // kept so that the user can move through them; a file is shown only if the caller's test
        // accepts its full path.
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        return !files || files->isDir(index) || m_accepts(files->filePath(index));
    }

private:
    std::function<bool(const QString &)> m_accepts;
};

// A chooser opens where its caller says, else in the home folder rather than wherever the program
// was started from; a proposed bare file name lands there too.
QString startingPoint(const QString &path)
{
    // An empty path gives the home folder itself. "pet.zip" becomes that file inside the home
    // folder. An absolute path such as "/tmp/x" is left unchanged.
    return path.isEmpty() || QDir::isRelativePath(path) ? QDir::home().filePath(path) : path;
}

class WidgetDialogs final : public DialogProvider
{
public:
    bool askYesNo(const QString &title, const QString &text) override
    {
        // No is both the default and the escape answer, so only an explicit Yes returns true.
        return ask(title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    }

    void warn(const QString &title, const QString &text) override
    {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
        // Plain text, as in ask, so a file name containing markup characters is shown as written.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }

    bool confirm(const QString &title, const QString &text) override
    {
        // Cancel takes the role that No has in askYesNo; only Yes confirms.
        return ask(title, text, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    }

    QString openFile(const QString &caption, const QString &startFolder, const QString &filter) override
    {
        // A cancelled dialog returns an empty string.
        return QFileDialog::getOpenFileName(nullptr, caption, startingPoint(startFolder), filter);
    }

    QStringList openFiles(const QString &caption, const QString &startFolder, const QString &filter) override
    {
        return QFileDialog::getOpenFileNames(nullptr, caption, startingPoint(startFolder), filter);
    }

    QString existingDirectory(const QString &caption, const QString &startFolder) override
    {
        return QFileDialog::getExistingDirectory(nullptr, caption, startingPoint(startFolder), QFileDialog::ShowDirsOnly);
    }

    QString openApplication(const QString &caption, const QString &startFolder,
                            const std::function<bool(const QString &)> &isApplication) override
    {
        // Qt's own dialog: a platform dialog would not take the filter. The dialog owns the filter.
        QFileDialog dialog(nullptr, caption, startingPoint(startFolder), QStringLiteral("应用（可执行文件）(*)"));
        dialog.setOptions(QFileDialog::DontUseNativeDialog);
        // Exactly one existing file can be chosen.
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setProxyModel(new AcceptedFiles(isApplication));
        // A rejected dialog, or one with no selection, gives an empty string, as the other
        // choosers do on cancel.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    }

    QString saveFile(const QString &caption, const QString &proposedName, const QString &filter) override
    {
        // No options: the dialog asks before it replaces an existing file.
        return QFileDialog::getSaveFileName(nullptr, caption, startingPoint(proposedName), filter, nullptr,
                                            QFileDialog::Options());
    }

    QString saveNewFile(const QString &caption, const QString &proposedName, const QString &filter) override
    {
        // Unlike saveFile, no overwrite question is asked, so the caller gets a path even when
        // that file already exists.
        return QFileDialog::getSaveFileName(nullptr, caption, startingPoint(proposedName), filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    }

private:
    // A file name in the text is never read as markup.
    static bool ask(const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
                    QMessageBox::StandardButton defaultButton)
    {
        // The fixed-size hint is a Windows window hint, passed together with the plain dialog
        // flag.
        QMessageBox box(QMessageBox::Question, title, text, buttons, nullptr,
                        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(defaultButton);
        box.setEscapeButton(defaultButton);
        // Any other outcome, such as Cancel, No, Escape or closing the box, returns false.
        return box.exec() == QMessageBox::Yes;
    }
};

} // namespace

std::shared_ptr<DialogProvider> makeDialogProvider()
{
    // Each call makes a new, independent provider.
    return std::make_shared<WidgetDialogs>();
}

} // namespace PetApp
