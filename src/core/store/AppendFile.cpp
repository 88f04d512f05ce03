/*
 * Opens the file for writing and moves to its end only when the open succeeds.
 */
#include "core/store/AppendFile.h"

AppendFile::AppendFile(const std::string& name)
{
    if (open(name, FileAccess::Write, FileShare::None, FileCreate::OpenAlways))
        seek(0, FileOrigin::End);
}
