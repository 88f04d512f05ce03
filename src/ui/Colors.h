/*
 * Maps the stand's lamp, serial-write and current-range states to fixed RGB colours; everything is
 * inline, so each includer shares one definition.
 */
#pragma once
// The colours the program's lamps and values are painted in, as RGB.
#include "core/stand/SerialWrite.h"
#include "core/stand/StatusDisplay.h"

#include <QColor>

namespace Colors {
inline const QColor kRed{0xFF, 0x00, 0x00};
inline const QColor kLime{0x00, 0xFF, 0x00};
inline const QColor kSilver{0xC0, 0xC0, 0xC0};
inline const QColor kGray{0x80, 0x80, 0x80};
inline const QColor kYellow{0xFF, 0xFF, 0x00};
inline const QColor kOrange{0xFF, 0x80, 0x00};
inline const QColor kBlack{0x00, 0x00, 0x00};
inline const QColor kWhite{0xFF, 0xFF, 0xFF};

inline QColor forLamp(LampState state)
{
    // Passed lime, Failed red, any other state silver.
    return state == LampState::Passed ? kLime : state == LampState::Failed ? kRed : kSilver;
}

inline QColor forSerialLamp(SerialLamp lamp)
{
    switch (lamp) {
    case SerialLamp::Idle: return kGray;
    case SerialLamp::Unlit: return kSilver;
    case SerialLamp::Waiting: return kYellow;
    case SerialLamp::Written: return kLime;
    case SerialLamp::Refused: return kRed;
    case SerialLamp::NoReport: return kOrange;
    }
    // Reached only by a value outside the listed enumerators, such as one cast from an integer: it
    // gets the unlit silver.
    return kSilver;
}

inline QColor forCurrent(CurrentRange range)
{
    // Milliamps in red, any other range black.
    return range == CurrentRange::Milliamps ? kRed : kBlack;
}

}  // namespace Colors
