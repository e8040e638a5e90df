#pragma once

#include <stdexcept>

namespace PetSocial {

// A typed failure of a credential store; every other store failure is a plain std::runtime_error.
class CredentialError : public std::runtime_error
{
public:
    enum Code { InteractionRequired = 0, AccessDenied = 1, Corrupt = 2 };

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
