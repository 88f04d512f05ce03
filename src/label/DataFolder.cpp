/*
 * findDataFolder takes the first of three: the --data-dir option, a current folder holding either
 * marker file, or systemDir. The first two are made absolute; systemDir comes back as given.
 */
#include "label/DataFolder.h"

#include <QDir>
#include <QFileInfo>

const char* const kSystemDataFolder = "/var/lib/StendZorva";

namespace {

bool holds(const QString& dir, const char* name)
{
    QFileInfo info(QDir(dir).filePath(QString::fromLatin1(name)));
    return info.exists() || info.isSymLink();  // a link whose target is gone still marks the folder
}

}  // namespace

QString findDataFolder(const QString& option, const QString& currentDir, const QString& systemDir)
{
    if (!option.isEmpty())
        return QDir(option).absolutePath();
    if (!currentDir.isEmpty() && (holds(currentDir, "StendZorva.ini") || holds(currentDir, "LblPrint.exe")))
        return QDir(currentDir).absolutePath();
    return systemDir;
}
