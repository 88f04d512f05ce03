#pragma once
// The colours the program's lamps and values are painted in, as RGB.
#include "core/stand/SerialWrite.h"
#include "core/stand/StatusDisplay.h"

#include <QColor>

namespace Colors {
inline const QColor Red{0xFF, 0x00, 0x00};
inline const QColor Lime{0x00, 0xFF, 0x00};
inline const QColor Silver{0xC0, 0xC0, 0xC0};
inline const QColor Gray{0x80, 0x80, 0x80};
inline const QColor Yellow{0xFF, 0xFF, 0x00};
inline const QColor Orange{0xFF, 0x80, 0x00};
inline const QColor Black{0x00, 0x00, 0x00};
inline const QColor White{0xFF, 0xFF, 0xFF};

inline QColor ForLamp(LampState state)
{
    return state == LampState::Passed ? Lime : state == LampState::Failed ? Red : Silver;
}

inline QColor ForSerialLamp(SerialLamp lamp)
{
    switch (lamp) {
    case SerialLamp::Idle: return Gray;
    case SerialLamp::Unlit: return Silver;
    case SerialLamp::Waiting: return Yellow;
    case SerialLamp::Written: return Lime;
    case SerialLamp::Refused: return Red;
    case SerialLamp::NoReport: return Orange;
    }
    return Silver;
}

inline QColor ForCurrent(CurrentRange range)
{
    return range == CurrentRange::Milliamps ? Red : Black;
}

}  // namespace Colors
