#pragma once

#include <QtCore/QString>

// Status lines of the social client that several tests compare against.
namespace StatusTexts {

inline const QString kProtocol = QStringLiteral("服务数据不符合当前协议");
inline const QString kUnavailable = QStringLiteral("暂未连接，消息与待处理记录保留在本机");
inline const QString kStorage = QStringLiteral("本机记录无法保存，操作未加入队列");
inline const QString kSignedOut = QStringLiteral("未登录，离线桌宠可正常使用");
inline const QString kInvalidInput = QStringLiteral("输入内容无效或超过限制");
inline const QString kConnected = QStringLiteral("已连接 · 消息保留30天");

} // namespace StatusTexts
