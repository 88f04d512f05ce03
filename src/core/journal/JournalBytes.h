#pragma once
// Journal lines as bytes: where a line of the file ends, where its fields
// lie, and their Windows-1251 text turned into Unicode or UTF-8 without a
// conversion call per cell (the tables come from the one conversion point).
#include <QString>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// A line is at most this many bytes: longer ones come in pieces, as the
// program has always read them.
inline constexpr size_t kJournalMaxLineBytes = 255;

// Length of the line that starts at data: its text, then at most two CR/LF
// bytes; a third line-end byte starts the next line. 0 when the bytes end
// before the line is known to end and more may follow (atEnd false).
size_t journalLineLength(const char* data, size_t size, bool atEnd);

// Bounds of the fields of one line: each is the text before the next ";",
// the search ending at a CR, a zero byte or the line's end; at most seven.
// Returns how many there are.
using JournalFieldBounds = std::array<std::pair<size_t, size_t>, 7>;  // begin, end
int journalFieldsOf(std::string_view line, JournalFieldBounds& bounds);

QString decodeCp1251(std::string_view bytes);
void appendCp1251AsUtf8(std::string& out, std::string_view bytes);
// The byte of the same letter in lower case, for searching without case.
unsigned char foldCp1251(unsigned char byte);
// The same for a whole table, for loops that fold every byte.
const std::array<unsigned char, 256>& cp1251FoldTable();
