#pragma once
// The data folder, where the settings and the failure log live. The main
// program starts the label program in its data folder (the desktop entry's
// Path=), with LblPrint.exe there, so that folder is found without options:
//   1. --data-dir DIR;
//   2. the current folder, when it holds StendZorva.ini or LblPrint.exe;
//   3. /var/lib/StendZorva.
#include <QString>

extern const char* const kSystemDataFolder;  // "/var/lib/StendZorva"

QString findDataFolder(const QString& option, const QString& currentDir, const QString& systemDir = kSystemDataFolder);
