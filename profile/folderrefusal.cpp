#include "profile/folderrefusal.h"

#include <QtCore/QRegularExpression>

#include <cerrno>
#include <cstring>

#include <pwd.h>
#include <unistd.h>

namespace FolderRefusal {

namespace {

// A path as a shell reads it back: quoted where it holds anything but plain characters.
QString shellWord(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9/._+-]+\\z"));
    if (plain.match(path).hasMatch())
        return path;
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString userName()
{
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(::geteuid());
}

QString errorText(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有权限");
    case ENOSPC:
        return QStringLiteral("磁盘已满");
    case EDQUOT:
        return QStringLiteral("磁盘配额已用完");
    case EROFS:
        return QStringLiteral("文件系统只读");
    case ENAMETOOLONG:
        return QStringLiteral("路径过长");
    case ELOOP:
        return QStringLiteral("符号链接过多或成环");
    case EIO:
        return QStringLiteral("读写出错");
    case 0:
        return QStringLiteral("原因不明");
    default:
        return QStringLiteral("系统错误 %1（%2）").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

} // namespace

QString text(const StoragePaths::Refusal &refusal)
{
    using StoragePaths::FolderCheck;
    const QString &folder = refusal.folder;
    if (refusal.ours) {
        switch (refusal.check) {
        case FolderCheck::Ok:
            return {};
        case FolderCheck::ForeignOwner:
            return QStringLiteral("咪珀拒绝打开数据文件夹 %1：它属于其他用户，其中的资料均未读取。").arg(folder);
        case FolderCheck::OpenToOthers:
            return QStringLiteral("咪珀拒绝打开数据文件夹 %1：其他用户可以写入它且无法收回，其中的资料均未读取。").arg(folder);
        case FolderCheck::Link:
            return QStringLiteral("咪珀拒绝打开数据文件夹 %1：它是符号链接，其中的资料均未读取。").arg(folder);
        case FolderCheck::NotDirectory:
            return QStringLiteral("咪珀拒绝打开数据文件夹 %1：它不是文件夹，其中的资料均未读取。").arg(folder);
        case FolderCheck::Unclean:
            return QStringLiteral("咪珀拒绝打开数据文件夹 %1：路径无效。").arg(folder);
        case FolderCheck::MakeFailed:
            return QStringLiteral("咪珀无法打开或创建数据文件夹 %1：%2。").arg(folder, errorText(refusal.error));
        }
        return {};
    }
    switch (refusal.check) {
    case FolderCheck::Ok:
        return {};
    case FolderCheck::ForeignOwner:
        return QStringLiteral("咪珀拒绝启动：文件夹 %1 属于其他用户，咪珀的资料在它下面，对方可以调换它们；资料均未读取。"
                              "请让管理员把它交给你（sudo chown %2 %3）。")
            .arg(folder, userName(), shellWord(folder));
    case FolderCheck::OpenToOthers:
        return QStringLiteral("咪珀拒绝启动：其他用户可以改动文件夹 %1，咪珀的资料在它下面；资料均未读取。"
                              "请执行 chmod g-w,o-w %2 收回他们的写入权限。")
            .arg(folder, shellWord(folder));
    case FolderCheck::Link:
        return QStringLiteral("咪珀拒绝启动：通往文件夹 %1 的符号链接过多或成环；资料均未读取。").arg(folder);
    case FolderCheck::NotDirectory:
        return QStringLiteral("咪珀拒绝启动：%1 不是文件夹，咪珀的资料应在它下面；资料均未读取。").arg(folder);
    case FolderCheck::Unclean:
        return QStringLiteral("咪珀拒绝启动：文件夹路径 %1 无效。").arg(folder);
    case FolderCheck::MakeFailed:
        return QStringLiteral("咪珀无法打开或创建文件夹 %1：%2。").arg(folder, errorText(refusal.error));
    }
    return {};
}

} // namespace FolderRefusal
