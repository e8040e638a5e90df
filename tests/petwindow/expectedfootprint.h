#pragma once

#include "playback/pack/actioncatalog.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <algorithm>
#include <cmath>

// The pixels of a square pet window that must take input when it shows `frame`: those whose centre
// falls on a frame pixel with alpha above 0, sampling the nearest frame pixel inside the paint
// rectangle of the clip's presentation.
inline QByteArray expectedFootprint(const QImage &frame, const PetPlayback::ClipPresentation &presentation, int side)
{
    const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
    const double left = side * presentation.offsetX;
    const double top = side * (1 - presentation.offsetY - presentation.scale);
    const double length = side * presentation.scale;
    QByteArray bits(qsizetype(side) * side, '\0');
    auto index = [](double centre, double start, int frameLength, double paintLength) {
        const double position = (centre - start) / paintLength * frameLength - 0.5;
        return std::clamp(int(std::floor(position + 0.5)), 0, frameLength - 1);
    };
    for (int y = 0; y < side; ++y) {
        const double cy = y + 0.5;
        if (cy < top || cy > top + length)
            continue;
        for (int x = 0; x < side; ++x) {
            const double cx = x + 0.5;
            if (cx < left || cx > left + length)
                continue;
            const int column = index(cx, left, argb.width(), length);
            const int row = index(cy, top, argb.height(), length);
            bits[qsizetype(y) * side + x] = qAlpha(argb.pixel(column, row)) > 0 ? 1 : 0;
        }
    }
    return bits;
}

inline int differingPixels(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        count += a.at(i) != b.at(i);
    return count;
}
