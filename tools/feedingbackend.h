#pragma once

#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>

// The platform side of file feeding: puts a recycled item back where it came from. FileFeeding
// records every step before and after the backend acts and never touches a file itself.
class FeedingBackend
{
public:
    virtual ~FeedingBackend();

    // True when restored. `actualPath` is kept with the receipt in every case: empty keeps the receipt
    // restorable after a failure, non-empty marks the outcome as uncertain. `stillCurrent` turns false
    // once the tools session that asked has been reset.
    virtual bool restoreItem(const QVariantMap &snapshot, const QVariantMap &native,
                             const std::function<bool()> &stillCurrent, QString *actualPath, QString *error) = 0;
};

// The backend of this platform, or none. None here: the trash of this desktop keeps no receipt that
// could prove an item back, so file feeding stays dormant.
std::shared_ptr<FeedingBackend> makeFeedingBackend();
