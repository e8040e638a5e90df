#pragma once

#include <QtCore/QString>
#include <QtCore/QVariantList>

namespace PetDevice {

// What one move did: 0 moved and verified, 1 not moved (nothing changed), 2 the move was or may
// have been made but its result could not be verified.
struct MoveResult
{
    qint32 outcome = 1;
    QString message;
};

// The checked moves of one organizing or restore request. It keeps what it checked held open
// until it is destroyed, so a move acts on exactly what was previewed.
class MovePlan
{
public:
    virtual ~MovePlan() = default;
    // One receipt item per file, in the order of the moves, each "planned" without "message".
    virtual QVariantList items() const = 0;
    // Moves the item at that index; never throws. An index out of range gives outcome 1.
    virtual MoveResult moveItem(int index) = 0;
};

} // namespace PetDevice
