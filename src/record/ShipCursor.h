#pragma once
// Where the shipper is in a file (the journal, the tests file): the file's
// id, the byte offset of the next line to ship, and what identifies the file
// (its first line, the last line shipped, its inode). Written whole to a
// temporary file, synced and renamed over the old one, so a kill leaves the
// old or the new cursor. The id's key is "journal" in either, as the first
// cursors had it.
#include <cstdint>
#include <string>

struct ShipCursor {
    std::string fileId;
    int64_t offset = 0;
    std::string headHash;  // HashHex of the first line
    std::string lastHash;  // HashHex of the line ending at offset ("" at 0)
    uint64_t inode = 0;
};

// False when the file is missing or not a cursor (then cursor is untouched).
bool readShipCursor(const std::string& path, ShipCursor& cursor);
bool writeShipCursor(const std::string& path, const ShipCursor& cursor);
