/*
 * Installs holdMessage as Qt's message handler while a guard is active. Non-fatal messages queue
 * in file-level state, a fatal one ends the process, and release() restores the previous handler
 * and replays the queue.
 */
#include "shell/displayguard.h"

#include <QList>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
// Qt's messages while a guard holds them; one guard at a time.
QList<HeldMessage> heldMessages;
bool holding = false;

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        // The only fatal message while the application object is built: no platform could start.
        std::fputs(DisplayGuard::message(), stderr);
        std::fflush(stderr);
        // _Exit skips atexit handlers and static destructors, so nothing runs or prints after the
        // line.
        std::_Exit(DisplayGuard::exitCode);
    }
    if (holding)
        heldMessages.append({type, QByteArray(context.category ? context.category : ""), text});
}

} // namespace

class DisplayGuard::Private
{
public:
    bool active = false;
};

DisplayGuard::DisplayGuard()
    : d(std::make_unique<Private>())
{
    holding = true;
    previousHandler = qInstallMessageHandler(holdMessage);
    d->active = true;
}

DisplayGuard::~DisplayGuard()
{
    release();
}

void DisplayGuard::release()
{
    if (!d->active)
        return;
    d->active = false;
    qInstallMessageHandler(previousHandler);
    holding = false;
    // The queue is taken out before replaying, which leaves it empty for a later guard.
    const QList<HeldMessage> held = std::exchange(heldMessages, {});
    for (const HeldMessage &message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
}

const char *DisplayGuard::message()
{
    return "咪珀无法连接图形桌面：桌宠需要 X11 显示（Xorg 或 XWayland），请在桌面会话中启动。\n";
}
