#pragma once
// Stand number, board version and board information: what the operator types
// and what the stand's replies hold. The session does the exchanges.
#include "core/stand/EpromMap.h"
#include "core/stand/ServiceResults.h"

#include <QString>
#include <cstdint>
#include <optional>

class StandLink;

// --- Stand number ---
// Input box: caption "Номер стенда", prompt "Задайте номер стенда 1..254",
// initial text StandNumberInitialText(StandNumber of StandInfo).
QString standNumberInitialText(uint8_t standNumber);
// The typed text's low 8 bits; nothing (ignore silently) for 0 and 255.
std::optional<uint8_t> standNumberFromText(const QString& typed);

enum class StandNumberResult { Written, WriteFailed, RestartFailed };
// Writes EPROM 10h, then restarts the stand.
StandNumberResult writeStandNumber(StandLink& link, uint8_t number);
// Only after Written: StandInfoKnown = false, so the poll asks for the identity again.
inline bool clearsStandInfoKnown(StandNumberResult result) { return result == StandNumberResult::Written; }

// --- Board version (EPROM 9Eh, no restart) ---
// Input box: caption "Задайте", prompt "Версия платы счётчика газа...", initial text the version in decimal.
QString boardVersionInitialText(uint8_t version);
// The typed text's low 8 bits; nothing (ignore silently) for 0.
std::optional<uint8_t> boardVersionFromText(const QString& typed);

// --- Board information ---
// What a valid 10-byte reply holds (status Ok).
BoardInfoRead parseBoardInfo(const uint8_t reply[10]);
