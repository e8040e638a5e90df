#pragma once

#include "social/visit.h"

#include <QtCore/QObject>

// Where a visit comes from: the social client's presence or the demo inbox. The scene asks it while
// the visit is shown and tells it what became of the visit.
class VisitSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether the visit may still be shown.
    virtual bool canContinue(const Visit &visit) const = 0;
    virtual void report(const Visit &visit, Visit::Outcome outcome) = 0;

signals:
    // A visit for the desktop.
    void visitOffered(const Visit &visit);
};
