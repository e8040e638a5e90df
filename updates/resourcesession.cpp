/*
 * Carries out one signed resource download under a session that stays usable only while its
 * gateway's counter equals the value captured when it was made. fetch checks validity, the path
 * form, limit and build, and refuses the GUI thread. It then builds the JSON request and hands it
 * to post, with a callback that rechecks validity during the transfer.
 */
#include "updates/resourcesession.h"

#include "storage/contentlimits.h"
#include "updates/resourcetransport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QSysInfo>
#include <QtCore/QThread>

#include <stdexcept>

namespace PetUpdates {

namespace {

constexpr qint64 kMinimumCap = 32768;

[[noreturn]] void invalidated()
{
    throw std::runtime_error("Resource session invalidated");
}

} // namespace

ResourceSession::ResourceSession(std::shared_ptr<State> state, qint64 capturedCounter)
    : m_state(std::move(state))
    , m_capturedCounter(capturedCounter)
{
}

bool ResourceSession::valid() const
{
    return m_state->counter.load() == m_capturedCounter;
}

QByteArray ResourceSession::fetch(const QString &path, qint64 limit, int clientBuild) const
{
    if (!valid())
        invalidated();
    static const QRegularExpression resourcePath(
        QStringLiteral("\\A(?:content/protected-v1\\.json|assets/[a-f0-9]{64})\\z"));
    // Only the protected content document or an asset named by 64 lowercase hex characters passes,
    // so "assets/" followed by uppercase hex is refused.
    if (!resourcePath.match(path).hasMatch() || limit < 1 || limit > ContentLimits::kModuleFileBytes || clientBuild < 1
        || clientBuild > ContentLimits::kLargestBuild)
        throw std::runtime_error("Invalid signed resource request");
    const QCoreApplication *application = QCoreApplication::instance();
    // Without an application object there is no GUI thread to protect, so the check is skipped.
    if (application && QThread::currentThread() == application->thread())
        throw std::runtime_error("Resource network must run off GUI thread");

    const QJsonObject request {
        {QStringLiteral("clientBuild"), clientBuild},
        {QStringLiteral("path"), path},
        {QStringLiteral("product"), QStringLiteral("pet-mipo")},
        {QStringLiteral("system"), QStringLiteral("windows")},
        {QStringLiteral("systemVersion"), QSysInfo::prettyProductName()},
    };
    const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
    // Checked again after building the body, so an invalidation in between sends no request at
    // all.
    if (!valid())
        invalidated();
    // Short error bodies still arrive whole under a small limit; the limit then refuses them.
    const ResourceResponse response = post(m_state->gatewayUrl, QStringLiteral("/v1/resource"), body,
                                           qMax(limit, kMinimumCap), [this] { return valid(); }, m_state->seams);
    // A 403 is reported on its own. Any other non-200 status becomes the generic failure, and so
    // does a body above limit (possible because the cap was raised to at least 32768) or an
    // invalidation during the transfer.
    if (response.status == 403)
        throw std::runtime_error("Resource request denied");
    if (response.status == 200 && response.bytes.size() <= limit && valid())
        return response.bytes;
    throw std::runtime_error("Resource request failed");
}

} // namespace PetUpdates
