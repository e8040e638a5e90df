#pragma once

#include <QString>

#include <memory>

namespace PetApp {

// The modal boxes start-up may show before any window exists; tests answer them.
class StartupDialogs
{
public:
    virtual ~StartupDialogs() = default;
    // Yes/No question with No as the default; true for Yes.
    virtual bool askYesNo(const QString &title, const QString &text) = 0;
    virtual void warn(const QString &title, const QString &text) = 0;
};

std::shared_ptr<StartupDialogs> messageBoxDialogs();

} // namespace PetApp
