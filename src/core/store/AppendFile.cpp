#include "core/store/AppendFile.h"

AppendFile::AppendFile(const std::string& name)
{
    if (Open(name, FileAccess::Write, FileShare::None, FileCreate::OpenAlways))
        Seek(0, FileOrigin::End);
}
