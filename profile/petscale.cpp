/*
 * Converts the pet's size between whole percents and the factors a shareable configuration
 * carries, and gives the texts shown when a size cannot be shared or applied.
 */
#include "profile/petscale.h"

#include <cmath>

namespace PetScale {

bool acceptsPercent(double percent)
{
    // The floor test refuses fractions: 100.5 floors to 100 and fails, while 150.0 passes.
    return std::isfinite(percent) && std::floor(percent) == percent && percent >= kSmallestPercent
        && percent <= kLargestPercent;
}

bool isSharedFactor(double factor)
{
    return std::isfinite(factor) && factor >= kSmallestFactor && factor <= kLargestSharedFactor;
}

bool isWholePercent(double factor, double tolerance)
{
    const double percent = factor * 100;
    return std::abs(percent - std::round(percent)) <= tolerance;
}

bool acceptsFactor(double factor)
{
    const double percent = factor * 100;
    // 1.234 gives a percent of 123.4, inside the range but 0.4 from a whole percent, so it is
    // refused.
    return std::isfinite(percent) && percent >= kSmallestPercent && percent <= kLargestPercent
        && isWholePercent(factor);
}

int percentOf(double factor)
{
    return int(std::lround(factor * 100));
}

QString tooLargeToShareText()
{
    return QStringLiteral("请先将本机缩放调到%1%以内，再导入或恢复分享配置").arg(kLargestSharedPercent);
}

QString notWholeText()
{
    return QStringLiteral("本机缩放须为整数百分比，尚未修改配置");
}

QString largeSizeKeptText()
{
    return QStringLiteral("当前保留了旧内测的大尺寸设置；分享或导入配置前，请先调至 %1% 以内。").arg(kLargestSharedPercent);
}

} // namespace PetScale
