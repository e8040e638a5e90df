#pragma once

#include <stdexcept>

namespace PetSocial {

// A typed failure of a credential store; every other store failure is a plain std::runtime_error.
class CredentialError : public std::runtime_error
{
public:
    // Unreadable: the stored record can never be opened here (its key is lost); a new sign-in may
    // replace it.
    enum Code { InteractionRequired = 0, AccessDenied = 1, Corrupt = 2, Unreadable = 3 };

    explicit CredentialError(int code, unsigned systemError = 0)
        : std::runtime_error("credential storage operation failed")
        , code(code)
        , systemError(systemError)
    {
    }

    int code;
    unsigned systemError;
};

} // namespace PetSocial
