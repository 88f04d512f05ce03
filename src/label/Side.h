/*
 * Names the two label sides and converts them to and from the lowercase words "left" and "right";
 * any other word gives no side.
 */
#pragma once
#include <QString>
#include <optional>

enum class Side { Left, Right };

inline QString sideName(Side side) { return side == Side::Right ? QStringLiteral("right") : QStringLiteral("left"); }

inline std::optional<Side> sideFromName(const QString& name)
{
    if (name == QLatin1String("left"))
        return Side::Left;
    if (name == QLatin1String("right"))
        return Side::Right;
    return std::nullopt;
}
