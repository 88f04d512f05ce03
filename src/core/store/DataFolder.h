#pragma once
// The data folder: where the settings, the journal and the stand's port
// entries live, found once at start (--data-dir first) and handed to whoever
// needs it.
#include <string>
#include <string_view>

// Where the data folder may be. The first usable one wins:
//   dataDirOption (--data-dir, created with its parents when missing);
//   sharedBase + folder name (one level made when missing), when writable;
//   programDir, when writable;
//   the user's data folder: xdgDataHome or home + "/.local/share", + folder name.
// Each candidate is tested by creating a file in it, so a read-only place is
// never taken silently (the settings and the journal would be lost).
struct AppDataPlaces {
    std::string dataDirOption;
    std::string sharedBase = "/var/lib";
    std::string programDir;
    std::string xdgDataHome;
    std::string home;
};
AppDataPlaces systemAppDataPlaces(const std::string& dataDirOption);
// An empty folder name means ProgramBaseName(). The result ends in '/'.
std::string getAppDataDir(const std::string& folderName, const AppDataPlaces& places);
std::string getAppDataDir(const std::string& folderName, const std::string& dataDirOption = {});
bool folderWritable(const std::string& folder);
std::string programBaseName();  // the executable's name without folder and extension
std::string programDir();       // the executable's folder, ending in '/'

class DataFolder {
public:
    // The current folder.
    DataFolder() = default;
    // A slash is added when missing; an empty path is the current folder.
    explicit DataFolder(std::string path);
    // The folder GetAppDataDir picks for the program's folder name.
    static DataFolder locate(const std::string& folderName, const AppDataPlaces& places);
    static DataFolder locate(const std::string& folderName, const std::string& dataDirOption = {});

    // Ends in '/', or is empty for the current folder.
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + std::string(name); }
    std::string iniPath() const;      // StendZorva.ini
    std::string journalPath() const;  // StendZorva.log
    std::string testsPath() const;    // StendZorva.tests: a line per board's test run
    std::string serviceLogPath() const;  // StendZorva.service: a line per service action
    // The device behind port index n: the folder's "COM<n+1>" when that entry
    // exists (a link to a real port or a simulator, even a dangling one),
    // else /dev/ttyS<n>.
    std::string comDevicePath(int index) const;

    bool operator==(const DataFolder&) const = default;

private:
    std::string path_;
};
