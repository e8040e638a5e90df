/*
 * Hands this context to the engine's ShellModels instance, made on first use.
 */
#include "shell/graph/shellcontext.h"

#include "shell/graph/shellmodels.h"

namespace PetApp {

void ShellContext::publish(QQmlEngine *engine) const
{
    ShellModels::of(engine)->assign(*this);
}

} // namespace PetApp
