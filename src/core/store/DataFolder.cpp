/*
 * Picks the data folder and builds the paths of the files in it. getAppDataDir tries the
 * candidates of AppDataPlaces in a fixed order, judging shared, program and user places by
 * folderWritable's real probe file, and systemAppDataPlaces fills those candidates from the
 * executable's location and the environment. DataFolder keeps the chosen path with its trailing
 * slash, and every path getter appends a file name to it. comDevicePath prefers an entry in that
 * folder over the system serial port.
 */
#include "core/store/DataFolder.h"

#include "core/testrun/TestRun.h"
#include "core/service/ServiceLog.h"

#include "core/journal/Journal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An empty path becomes "/", not "", so callers that mean the current folder must check for empty
// first, as the DataFolder constructor does.
std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::string executablePath()
{
    char buf[PATH_MAX];
    // readlink does not add a terminating zero, so the length it returns builds the string. A
    // failure gives an empty string, so programBaseName is then empty and programDir falls back to
    // "./".
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolders(const std::string& path)
{
    // The error code is ignored. Success is judged by whether the folder exists afterwards, so a
    // folder that was already there also counts.
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return isFolder(path);
}

}  // namespace

bool folderWritable(const std::string& folder)
{
    if (folder.empty() || !isFolder(folder))
        return false;
    // access() says yes to root on a read-only mount; only a real file tells.
    std::string probe = withSlash(folder) + ".write-test-XXXXXX";
    // mkostemp replaces the XXXXXX in probe in place, so the unlink below removes the file
    // actually created.
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::string programBaseName()
{
    std::string name = executablePath();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    // dot > 0 keeps a name that only starts with a dot whole. For example "stand.bin" becomes
    // "stand", but ".stand" stays ".stand".
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string programDir()
{
    const std::string path = executablePath();
    const size_t slash = path.rfind('/');
    // For example "/opt/stand/tool" gives "/opt/stand/", keeping the slash as the header promises.
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

AppDataPlaces systemAppDataPlaces(const std::string& dataDirOption)
{
    AppDataPlaces places;
    places.dataDirOption = dataDirOption;
    places.programDir = programDir();
    // An unset variable leaves the field empty, and getAppDataDir treats empty as absent.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"))
        places.xdgDataHome = xdg;
    if (const char* home = std::getenv("HOME"))
        places.home = home;
    return places;
}

std::string getAppDataDir(const std::string& folderName, const AppDataPlaces& places)
{
    const std::string name = folderName.empty() ? programBaseName() : folderName;
    // The operator named this folder: it is used even when it cannot be
    // written, rather than mixing this stand's files with another's.
    if (!places.dataDirOption.empty()) {
        // The result is not checked: the named folder is returned even when it could not be
        // created.
        makeFolders(places.dataDirOption);
        return withSlash(places.dataDirOption);
    }
    if (!places.sharedBase.empty()) {
        const std::string shared = withSlash(places.sharedBase) + name;
        ::mkdir(shared.c_str(), 0775);
        if (folderWritable(shared))
            return withSlash(shared);
    }
    if (folderWritable(places.programDir))
        return withSlash(places.programDir);
    std::string userBase;
    // A relative XDG_DATA_HOME is ignored, and HOME + ".local/share" is used instead.
    if (!places.xdgDataHome.empty() && places.xdgDataHome.front() == '/')
        userBase = places.xdgDataHome;
    else if (!places.home.empty())
        userBase = withSlash(places.home) + ".local/share";
    // This branch is reached only when the program's folder is not writable and neither
    // XDG_DATA_HOME nor HOME gives a base.
    if (userBase.empty())  // nowhere else to go: the program's folder, as before
        return withSlash(places.programDir.empty() ? std::string(".") : places.programDir);
    const std::string user = withSlash(userBase) + name;
    makeFolders(user);
    return withSlash(user);
}

std::string getAppDataDir(const std::string& folderName, const std::string& dataDirOption)
{
    return getAppDataDir(folderName, systemAppDataPlaces(dataDirOption));
}

// The empty path is kept empty rather than passed to withSlash, which would turn it into the root
// folder "/".
DataFolder::DataFolder(std::string path) : path_(path.empty() ? std::string() : withSlash(std::move(path))) {}

DataFolder DataFolder::locate(const std::string& folderName, const AppDataPlaces& places)
{
    return DataFolder(getAppDataDir(folderName, places));
}

DataFolder DataFolder::locate(const std::string& folderName, const std::string& dataDirOption)
{
    return DataFolder(getAppDataDir(folderName, dataDirOption));
}

std::string DataFolder::iniPath() const
{
    return path_ + "StendZorva.ini";
}

std::string DataFolder::journalPath() const
{
    return path_ + kJournalFileName;
}

std::string DataFolder::testsPath() const
{
    return path_ + kTestsFileName;
}

std::string DataFolder::serviceLogPath() const
{
    return path_ + kServiceLogFileName;
}

std::string DataFolder::comDevicePath(int index) const
{
    // Widening before adding one keeps INT_MAX from overflowing. Index 0 gives "COM1" here and
    // "/dev/ttyS0" as the fallback.
    const std::string own = path_ + "COM" + std::to_string(static_cast<int64_t>(index) + 1);
    struct stat st{};
    // lstat does not follow links, so a link whose target is missing still counts as present.
    if (::lstat(own.c_str(), &st) == 0)
        return own;
    return "/dev/ttyS" + std::to_string(index);
}
