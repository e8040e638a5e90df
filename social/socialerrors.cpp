/*
 * Turns short error codes into user-facing texts. errorText looks the code up in a fixed table
 * and, for an unknown code, builds a fallback text around a cleaned copy of the code.
 * credentialErrorText matches three credential codes exactly and gives one general text for
 * anything else.
 */
#include "social/socialerrors.h"

#include <QtCore/QHash>

namespace PetSocial {

QString errorText(const QString &code)
{
    // The table is built once, on the first call, and shared by later calls; lookups are exact and
    // case-sensitive, so "Rate_Limited" is an unknown code.
    static const QHash<QString, QString> texts{
        {QStringLiteral("fresh_login_required"), QStringLiteral("删除账号前请退出并重新验证邮箱，验证后5分钟内再操作")},
        {QStringLiteral("invalid_code"), QStringLiteral("验证码无效或已过期")},
        {QStringLiteral("email"), QStringLiteral("请输入有效邮箱")},
        {QStringLiteral("registration_closed"), QStringLiteral("该邮箱尚未注册，内测注册需填写有效邀请码")},
        {QStringLiteral("rate_limited"), QStringLiteral("请求较频繁，请稍后重试")},
        {QStringLiteral("unauthorized"), QStringLiteral("登录已失效，请重新验证邮箱")},
        {QStringLiteral("not_authorized"), QStringLiteral("好友关系或捎话授权已变更")},
        {QStringLiteral("action_not_authorized"), QStringLiteral("对方尚未允许动作展示")},
        {QStringLiteral("activity_not_authorized"), QStringLiteral("对方尚未允许共同活动邀请")},
        {QStringLiteral("storage"), QStringLiteral("本机记录无法保存，操作未加入队列")},
        {QStringLiteral("credential_store"), QStringLiteral("系统安全存储不可用，未保存登录凭据")},
        {QStringLiteral("activity_latency"), QStringLiteral("连接延迟过大，本次共同活动已结束")},
        {QStringLiteral("send_expired"), QStringLiteral("待发送消息已超过24小时")},
        {QStringLiteral("action_expired"), QStringLiteral("舞蹈已超过两分钟，不再补发")},
        {QStringLiteral("protocol"), QStringLiteral("服务数据不符合当前协议")},
        {QStringLiteral("unavailable"), QStringLiteral("暂未连接，消息与待处理记录保留在本机")},
        {QStringLiteral("friend_unavailable"), QStringLiteral("好友码无效或当前不能添加")},
        {QStringLiteral("not_configured"), QStringLiteral("好友服务配置不可用，离线桌宠仍可使用")},
        {QStringLiteral("sign_out_first"), QStringLiteral("请先退出当前账号")},
        {QStringLiteral("queue_full"), QStringLiteral("待处理队列已满")},
        {QStringLiteral("invalid_input"), QStringLiteral("输入内容无效或超过限制")},
        {QStringLiteral("email_not_configured"), QStringLiteral("邮件服务尚未配置")},
        {QStringLiteral("mail_unavailable"), QStringLiteral("邮件发送失败，请稍后重试")},
    };
    const auto found = texts.constFind(code);
    if (found != texts.constEnd())
        return *found;
    // The code is the service's; only printable ASCII of it is shown or stored.
    QString shown = code.left(80);
    // The 80 limit counts UTF-16 units, not characters, and every unit outside 0x20 to 0x7e
    // becomes '?'. A tab becomes one '?', and a character outside the BMP, stored as a surrogate
    // pair, becomes two.
    for (QChar &c : shown) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            c = QLatin1Char('?');
    }
    return QStringLiteral("操作未完成（%1）").arg(shown);
}

QString credentialErrorText(const QString &code)
{
    // Matches are exact and case-sensitive; an empty or unknown code falls through to the last,
    // general text.
    if (code == QLatin1String("interaction-required"))
        return QStringLiteral("本机登录凭据需要系统授权，已保留原凭据；离线桌宠仍可使用。请使用原签名版本或联系支持后重试");
    if (code == QLatin1String("access-denied"))
        return QStringLiteral("系统拒绝访问本机登录凭据，原凭据已保留；离线桌宠仍可使用");
    if (code == QLatin1String("corrupt"))
        return QStringLiteral("本机登录凭据格式损坏，已保留原数据并暂停覆盖；离线桌宠仍可使用");
    return QStringLiteral("本机登录凭据暂不可用，原数据已保留；离线桌宠仍可使用，可稍后重试");
}

} // namespace PetSocial
