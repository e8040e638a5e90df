/*
 * Synthesizes the five action sounds as complete WAV files in memory. Each sound function hands
 * wav a lambda that maps time in seconds to a signal value. wav samples that lambda at SampleRate,
 * clamps and quantizes each value to 16-bit little-endian PCM, and puts a 44-byte RIFF header in
 * front. envelope shapes every note with a linear attack and a squared decay. Noise adds a
 * fixed-seed hiss to the drink sound, so the generated bytes are the same on every run.
 */
#include "content/generator/sounds.h"

#include <QtEndian>
#include <QtMath>

#include <cmath>
#include <functional>

namespace ContentGen {

namespace {

constexpr int SampleRate = 22050;
constexpr double Tau = 2.0 * M_PI;

// Fixed-seed noise so that every run gives the same samples.
class Noise
{
public:
    explicit Noise(quint32 seed) : m_state(seed) {}
    double next()
    {
        // One linear congruential step modulo 2^32; the next line keeps the upper 24 bits of the
        // state and maps them to a value in [-1, 1).
        m_state = m_state * 1664525u + 1013904223u;
        return (m_state >> 8) / double(1u << 24) * 2.0 - 1.0;
    }

private:
    quint32 m_state;
};

// Rises linearly from 0 to 1 over attack, then falls as (1 - r)^2, where r runs from 0 to 1 over
// the rest of length. For example, with attack 0.01 and length 0.36, t = 0.185 gives r = 0.5 and a
// value of 0.25; any time past length stays at 0.
double envelope(double t, double attack, double length)
{
    if (t < attack)
        return t / attack;
    const double rest = (t - attack) / (length - attack);
    return std::pow(qMax(0.0, 1.0 - rest), 2.0);
}

QByteArray wav(double seconds, const std::function<double(double t)> &signal)
{
    // For example, 0.36 s gives 7938 samples, which is 15876 data bytes.
    const int count = int(seconds * SampleRate);
    QByteArray data(count * 2, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        const double value = qBound(-1.0, signal(double(i) / SampleRate), 1.0);
        // Scaling by 32000 rather than 32767 keeps clamped peaks just inside the 16-bit range.
        qToLittleEndian<qint16>(qint16(qRound(value * 32000.0)), data.data() + 2 * i);
    }
    QByteArray out;
    auto u32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    auto u16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    out.append("RIFF");
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // samples.
    u32(36 + data.size());
    out.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(SampleRate);
    // Byte rate and block align for one 2-byte channel: 44100 bytes per second and 2 bytes per
    // frame.
    u32(SampleRate * 2);
    u16(2);
    u16(16);
    out.append("data");
    u32(data.size());
    out.append(data);
    return out;
}

// A rising "boing".
QByteArray jump()
{
    return wav(0.36, [](double t) {
        // The phase's derivative gives a frequency of 260 + 700t/0.36 Hz, so the pitch sweeps from
        // 260 Hz up to 960 Hz by the end.
        const double phase = Tau * (260.0 * t + 350.0 * t * t / 0.36);
        return 0.55 * envelope(t, 0.01, 0.36) * (std::sin(phase) + 0.25 * std::sin(2.0 * phase));
    });
}

// Three soft gulps with a little bubble noise.
QByteArray drink()
{
    return wav(0.48, [noise = Noise(7)](double t) mutable {
        double value = 0.0;
        for (int k = 0; k < 3; ++k) {
            // Gulps start at 0.04, 0.18 and 0.32 s and last 0.12 s each, each sweeping from 180 to
            // 600 Hz. The last one ends at 0.44 s, before the sound itself ends.
            const double start = 0.04 + k * 0.14;
            const double u = t - start;
            if (u < 0.0 || u > 0.12)
                continue;
            value += 0.6 * envelope(u, 0.008, 0.12) * std::sin(Tau * (180.0 * u + 210.0 * u * u / 0.12));
        }
        return value + 0.03 * noise.next() * envelope(t, 0.02, 0.48);
    });
}

// A short "mew": a chirp through two formants.
QByteArray wave()
{
    return wav(0.34, [](double t) {
        const double pitch = 520.0 + 260.0 * std::sin(M_PI * t / 0.34);
        const double phase = Tau * pitch * t;
        const double body = std::sin(phase) + 0.45 * std::sin(2.0 * phase) + 0.2 * std::sin(3.0 * phase);
        return 0.42 * envelope(t, 0.03, 0.34) * body;
    });
}

// A descending sigh for the stretch.
QByteArray stretch()
{
    return wav(0.5, [](double t) {
        // The frequency is 420 - 320t/0.5 Hz, falling from 420 Hz to 100 Hz.
        const double phase = Tau * (420.0 * t - 160.0 * t * t / 0.5);
        return 0.38 * envelope(t, 0.06, 0.5) * (std::sin(phase) + 0.3 * std::sin(2.0 * phase));
    });
}

// Four bright notes of a little tune.
QByteArray dance()
{
    static const double notes[] = {659.25, 783.99, 880.0, 1046.5};
    return wav(0.72, [](double t) {
        // Each note lasts 0.18 s; for example, t = 0.40 gives index 2 and u = 0.04 into the 880 Hz
        // note. qMin keeps the index within the four notes.
        const int index = qMin(3, int(t / 0.18));
        const double u = t - index * 0.18;
        const double f = notes[index];
        const double tone = std::sin(Tau * f * u) + 0.3 * std::sin(Tau * 2.0 * f * u);
        return 0.36 * envelope(u, 0.005, 0.18) * tone;
    });
}

} // namespace

QList<Sound> actionSounds()
{
    // All five sounds are generated anew on each call, in this fixed order.
    return {{QStringLiteral("wave.wav"), wave()},
            {QStringLiteral("stretch.wav"), stretch()},
            {QStringLiteral("drink.wav"), drink()},
            {QStringLiteral("jump.wav"), jump()},
            {QStringLiteral("dance.wav"), dance()}};
}

} // namespace ContentGen
