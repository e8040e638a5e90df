/*
 * Implements StartupDialogs with parentless QMessageBox calls, so the boxes can show before any
 * window exists; messageBoxDialogs returns a new shared instance on every call.
 */
#include "startupdialogs.h"

#include <QMessageBox>

namespace PetApp {

namespace {

class MessageBoxDialogs final : public StartupDialogs
{
public:
    bool askYesNo(const QString &title, const QString &text) override
    {
        // Any answer other than Yes yields false.
        return QMessageBox::question(nullptr, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    }
    void warn(const QString &title, const QString &text) override
    {
        QMessageBox::warning(nullptr, title, text, QMessageBox::Ok);
    }
};

} // namespace

std::shared_ptr<StartupDialogs> messageBoxDialogs()
{
    return std::make_shared<MessageBoxDialogs>();
}

} // namespace PetApp
