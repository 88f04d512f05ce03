/*
 * Runs a private cupsd for tests in a fresh temporary folder. Start writes cupsd.conf,
 * cups-files.conf, printers.conf and one PPD per queue, forks cupsd in the foreground, and points
 * this process and its later children at cupsd's socket. It then polls until the first queue can
 * be looked up. LatestJob and WaitForJob query that same server through CUPS_HTTP_DEFAULT, so they
 * only make sense after Start has succeeded. Stop, which the destructor also calls, ends cupsd and
 * deletes the folder, and can be called more than once.
 */
#include "label/PrivateCups.h"

#include <algorithm>
#include <cstdio>
#include <cups/cups.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

void WriteFile(const std::string& path, const std::string& text)
{
    // The temporary stream writes the text and closes the file at the end of this statement. A
    // path that cannot be opened writes nothing and gives no error.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A 58 x 40 mm label printer that takes PDF.
const char* const kPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "LABELPDF.PPD"
*Manufacturer: "Test"
*Product: "(Label PDF)"
*ModelName: "Label PDF"
*ShortNickName: "Label PDF"
*NickName: "Label PDF"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*TTRasterizer: Type42
*cupsFilter2: "application/pdf application/vnd.cups-pdf 0 pdftopdf"
*OpenUI *PageSize/Page Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Label
*PageSize Label/58 x 40 mm: "<</PageSize[164.4 113.4]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion/Page Region: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Label
*PageRegion Label/58 x 40 mm: "<</PageSize[164.4 113.4]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: Label
*ImageableArea Label/58 x 40 mm: "0 0 164.4 113.4"
*DefaultPaperDimension: Label
*PaperDimension Label/58 x 40 mm: "164.4 113.4"
)PPD";

std::string Program(const char* name)
{
    // Looks in the sbin folders first, because cupsd is often not on a user's PATH. When none of
    // them has it, the bare name is returned, and execl takes that as a path relative to the
    // current folder because execl does not search PATH.
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/"}) {
        std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return name;
}

}  // namespace

// Stop leaves pid_ at -1 and dir_ empty, so calling it here after an explicit Stop does nothing
// more.
PrivateCups::~PrivateCups() { Stop(); }

bool PrivateCups::Start(const std::vector<std::string>& queues, std::string* error)
{
    // mkdtemp replaces the six X characters in place. That is why the buffer must be writable, and
    // why tmpl then holds the real folder name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorva-cups-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        *error = "mkdtemp failed";
        return false;
    }
    dir_ = tmpl;
    // Filters run as cupsd's User (lp) when we are root: they must reach the spool.
    chmod(dir_.c_str(), 0755);
    for (const char* sub : {"etc", "etc/ppd", "spool", "spool/tmp", "cache", "run", "log", "out"})
        std::filesystem::create_directories(dir_ + "/" + sub);
    socket_ = dir_ + "/cups.sock";

    // cupsd listens only on the socket path inside the folder, with browsing, the web interface
    // and authentication off. JobRetryLimit 0 keeps a failed job from being retried.
    // PreserveJobFiles Yes keeps the spool documents that JobDocument points at.
    WriteFile(dir_ + "/etc/cupsd.conf",
              "LogLevel info\n"
              "Listen " + socket_ + "\n"
              "Browsing No\n"
              "BrowseLocalProtocols none\n"
              "DefaultAuthType None\n"
              "WebInterface No\n"
              "JobRetryLimit 0\n"
              "PreserveJobFiles Yes\n"
              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
              "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    WriteFile(dir_ + "/etc/cups-files.conf",
              "ServerRoot " + dir_ + "/etc\n"
              "FileDevice Yes\n"
              "RequestRoot " + dir_ + "/spool\n"
              "TempDir " + dir_ + "/spool/tmp\n"
              "CacheDir " + dir_ + "/cache\n"
              "StateDir " + dir_ + "/run\n"
              "AccessLog " + dir_ + "/log/access_log\n"
              "ErrorLog " + dir_ + "/log/error_log\n"
              "PageLog " + dir_ + "/log/page_log\n"
              "Printcap " + dir_ + "/run/printcap\n");
    std::string printers;
    // The first queue is written as DefaultPrinter and the others as Printer. Each queue's device
    // is its OutputFile, and each gets a PPD named after the queue. The PPD's page of 164.4 x
    // 113.4 pt is 58 x 40 mm at 72 pt per inch (58 / 25.4 × 72 ≈ 164.4).
    for (size_t i = 0; i < queues.size(); ++i) {
        const std::string& q = queues[i];
        const char* tag = i == 0 ? "DefaultPrinter" : "Printer";
        printers += std::string("<") + tag + " " + q + ">\n"
                    "Info " + q + "\n"
                    "DeviceURI file://" + OutputFile(q) + "\n"
                    "State Idle\nAccepting Yes\nShared No\n"
                    "</" + tag + ">\n";
        WriteFile(dir_ + "/etc/ppd/" + q + ".ppd", kPpd);
    }
    WriteFile(dir_ + "/etc/printers.conf", printers);

    std::string cupsd = Program("cupsd");
    std::string conf = dir_ + "/etc/cupsd.conf", files = dir_ + "/etc/cups-files.conf";
    std::string out = dir_ + "/log/cupsd.out";
    // In the child, cupsd's stdout and stderr go to cupsd.out. The -f flag keeps cupsd in the
    // foreground, so pid_ is cupsd itself and the waitpid and kill calls below act on it. The -c
    // and -s flags pick the two files written above. _exit(127) ends a child whose exec failed
    // without running the parent's cleanup.
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test killed on its time-out takes its cupsd along
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // dir_ is already set at this point, so a later Stop still removes the folder.
    if (pid_ < 0) {
        *error = "fork failed";
        return false;
    }

    // setenv reaches this process and any program it starts later. cupsSetServer also hands the
    // socket to libcups within this process.
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    // Clients read client.conf and lpoptions from here instead of /etc/cups:
    // a machine's own default printer must not steal the default queue.
    setenv("CUPS_SERVERROOT", (dir_ + "/etc").c_str(), 1);
    // PRINTER and LPDEST are the variables CUPS clients read for a default destination, so they
    // are cleared to leave the default queue in charge.
    unsetenv("PRINTER");
    unsetenv("LPDEST");
    cupsSetServer(socket_.c_str());

    // Polls every 20 ms for up to 15 s. A cupsd that has already exited is reaped and its output
    // is returned as the error. Otherwise readiness means cupsGetNamedDest finds the first queue,
    // that is, printers.conf has been loaded, not merely that the socket accepts a connection.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has already been reaped, so Stop must neither signal nor wait on this pid.
            pid_ = -1;
            std::ifstream log(out);
            *error = "cupsd ended: " + std::string(std::istreambuf_iterator<char>(log), {});
            return false;
        }
        if (http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 1000,
                                        nullptr)) {
            cups_dest_t* dest = cupsGetNamedDest(http, queues.front().c_str(), nullptr);
            httpClose(http);
            if (dest) {
                cupsFreeDests(1, dest);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "cupsd did not answer on " + socket_;
    return false;
}

// Sends SIGTERM, then polls every 10 ms. After 10 s it sends SIGKILL and does a blocking wait. The
// error_code overload of remove_all keeps a failed removal from throwing out of the destructor.
void PrivateCups::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        // waitpid returns 0 while cupsd still runs. Either the pid (exited) or -1 ends the loop.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
}

// cupsd names a job's first document d, then the zero-padded id, then -001. For example, job 7
// gives dir_/spool/d00007-001.
std::string PrivateCups::JobDocument(int job) const
{
    char name[32];
    std::snprintf(name, sizeof name, "/spool/d%05d-001", job);
    return dir_ + name;
}

// CUPS_WHICHJOBS_ALL includes completed jobs, and myjobs 0 includes every user's jobs. When count
// is below 1 the loop does not run, so the result stays 0.
int PrivateCups::LatestJob(const std::string& queue) const
{
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    int latest = 0;
    for (int i = 0; i < count; ++i)
        latest = std::max(latest, jobs[i].id);
    cupsFreeJobs(count, jobs);
    return latest;
}

// Polls the job list every 10 ms. A found value of 0 means the id was not in the list. When the
// deadline passes, state keeps the text from the last poll.
bool PrivateCups::WaitForJob(const std::string& queue, int job, std::chrono::milliseconds limit,
                             std::string* state) const
{
    const auto deadline = Clock::now() + limit;
    *state = "not found";
    while (Clock::now() < deadline) {
        cups_job_t* jobs = nullptr;
        int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
        ipp_jstate_t found = static_cast<ipp_jstate_t>(0);
        for (int i = 0; i < count; ++i) {
            if (jobs[i].id == job)
                found = jobs[i].state;
        }
        cupsFreeJobs(count, jobs);
        switch (found) {
        case IPP_JSTATE_COMPLETED:
            *state = "completed";
            return true;
        case IPP_JSTATE_STOPPED:
        case IPP_JSTATE_CANCELED:
        case IPP_JSTATE_ABORTED:
            *state = "ended in state " + std::to_string(found);
            return false;
        default:
            *state = found ? "pending or processing" : "not found";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
