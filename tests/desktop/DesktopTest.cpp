// The built program on a real X server with a window manager (Xvfb and
// openbox, started once for this test program), driven from outside as an
// operator would: keys and clicks through xdotool, geometry from the server.
// What offscreen windows cannot show: frames, screen edges, Qt's own dialogs
// under a close request.
#include "SimProcess.h"
#include "core/service/ServiceAccess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
const char* const kMainTitle = "Стенд ЗОРВА-ТК GSM";

pid_t SpawnQuiet(const std::vector<std::string>& args, const std::string& outFile = "/dev/null")
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void StopChild(pid_t& pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

// Xvfb on a display it picks itself, and openbox on it.
class Desktop : public ::testing::Environment {
public:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb_ = fork();
        if (xvfb_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char buf[16];
        while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
        setenv("DISPLAY", (":" + number.substr(0, number.find('\n'))).c_str(), 1);
        openbox_ = SpawnQuiet({"openbox"});
        ASSERT_GT(openbox_, 0);
        ASSERT_TRUE(Until([] { return Output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }))
            << "openbox did not start";
    }
    void TearDown() override
    {
        StopChild(openbox_);
        StopChild(xvfb_);
    }

private:
    pid_t xvfb_ = -1;
    pid_t openbox_ = -1;
};

struct Box {
    int left = 0, top = 0, width = 0, height = 0;
};

// One run of the program in its own data folder against stand-sim.
class ProgramRun {
public:
    TempDir data;
    TempDir state;
    SimProcess sim;
    pid_t pid = -1;
    std::string window;  // the main window's X id
    std::string dialog;  // the X id of the dialog DialogActive saw last

    ~ProgramRun() { StopChild(pid); }

    bool Start(const std::vector<std::string>& simArgs = {})
    {
        std::vector<std::string> args = simArgs;
        args.insert(args.end(), {"--state-dir", state.path()});
        if (!sim.Start(data.file("COM1"), args))
            return false;
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        std::filesystem::current_path(data.path());
        pid = SpawnQuiet({STENDZORVA_PATH, "--data-dir", data.path()}, data.file("out.txt"));
        std::filesystem::current_path("/");
        if (pid <= 0)
            return false;
        const std::string search = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '" + kMainTitle + "'";
        if (!Until([&] { return !(window = Output(search + " | head -1")).empty(); }))
            return false;
        // The keys go to the main window; a test whose keys went astray finds no dialog open.
        Output("xdotool windowactivate --sync " + window);
        Until([&] { return ActiveName().find(kMainTitle) != std::string::npos; }, std::chrono::seconds(3));
        return true;
    }

    std::string ActiveName() const { return Output("xdotool getactivewindow getwindowname"); }
    void Keys(const std::string& keys) const { Output("xdotool key --delay 40 " + keys); }
    void Type(const std::string& text) const { Output("xdotool type --delay 40 '" + text + "'"); }

    // Waits for a window other than the main one to take the focus: a dialog opened.
    // The window manager marks a window active before the server moves the input
    // focus to it; keys typed in between go to the window below.
    bool DialogActive(const std::string& title = {})
    {
        return Until([&] {
            dialog = Output("xdotool getactivewindow");
            // By id: the main window's title changes with the service menu.
            if (dialog.empty() || dialog == window || dialog != Output("xdotool getwindowfocus"))
                return false;
            const std::string name = Output("xdotool getwindowname " + dialog);
            if (name.empty() || name.find(kMainTitle) != std::string::npos || name == "Журнал")
                return false;
            return title.empty() || name.find(title) != std::string::npos;
        });
    }
    // Types text into the active dialog and Return until the dialog is gone.
    // The first Return may only take the name a completer offers; on a busy
    // machine the focus can come back to the dialog only after the menu that
    // opened it has closed, so a name typed too early is typed again whole.
    bool Answer(const std::string& text) const
    {
        auto gone = [&] { return Output("xwininfo -id " + dialog).find("IsViewable") == std::string::npos; };
        auto focused = [&] { return Output("xdotool getactivewindow") == dialog && Output("xdotool getwindowfocus") == dialog; };
        for (int attempt = 0; attempt < 3 && !gone(); ++attempt) {
            if (!Until(focused, std::chrono::seconds(3)))
                Output("xdotool windowactivate --sync " + dialog);
            Keys("ctrl+a");
            Type(text);
            Keys("Return");
            if (!Until(gone, std::chrono::seconds(3)))
                Keys("Return");
            Until(gone, std::chrono::seconds(3));
        }
        return gone();
    }
    bool MainActive() const
    {
        return Until([&] { return ActiveName().find("ЗОРВА-ТК") != std::string::npos; });
    }

    // The outer frame, from the client box and the frame openbox reports.
    Box Frame() const
    {
        const Box client = ClientBox(window);
        int l = 0, r = 0, t = 0, b = 0;
        std::sscanf(Output("xprop -id " + window + " _NET_FRAME_EXTENTS").c_str(),
                    "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &l, &r, &t, &b);
        return {client.left - l, client.top - t, client.width + l + r, client.height + t + b};
    }
    // xwininfo, not xdotool: xdotool counts a reparented window's frame offset twice.
    static Box ClientBox(const std::string& id)
    {
        Box box;
        std::istringstream info(Output("xwininfo -id " + id));
        for (std::string line; std::getline(info, line);) {
            std::sscanf(line.c_str(), " Absolute upper-left X: %d", &box.left);
            std::sscanf(line.c_str(), " Absolute upper-left Y: %d", &box.top);
            std::sscanf(line.c_str(), " Width: %d", &box.width);
            std::sscanf(line.c_str(), " Height: %d", &box.height);
        }
        return box;
    }
    int MinimumWidth() const
    {
        const std::string hints = Output("xprop -id " + window + " WM_NORMAL_HINTS");
        const auto at = hints.find("minimum size: ");
        return at == std::string::npos ? -1 : std::stoi(hints.substr(at + 14));
    }

    // SIGTERM, as a logout does; the exit status, or -1 after 20 s.
    int Terminate()
    {
        kill(pid, SIGTERM);
        int status = 0;
        pid_t done = 0;
        Until([&] { return (done = waitpid(pid, &status, WNOHANG)) == pid; }, std::chrono::seconds(20));
        if (done != pid)
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The menu bar's first menu opened with a click, then keys.
    void Menu(const std::string& keys) const
    {
        const std::string count = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " '' | wc -l";
        const int before = std::stoi(Output(count));
        Output("xdotool mousemove --window " + window + " 20 10 click 1");
        Until([&] { return std::stoi(Output(count)) > before; });
        Keys(keys);
    }
};

std::string Section(const std::string& ini, const std::string& name)
{
    const auto at = ini.find("[" + name + "]\r\n");
    if (at == std::string::npos)
        return {};
    const auto end = ini.find("\r\n[", at + 1);
    return ini.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string HexFile(int length)
{
    std::string out;
    char line[80];
    for (int a = 0; a < length; a += 16) {
        unsigned sum = 16 + (a >> 8) + (a & 0xFF);
        int len = std::snprintf(line, sizeof line, ":10%04X00", a);
        for (int i = 0; i < 16; ++i) {
            const unsigned b = (a + i) * 13 & 0xFF;
            len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "%02X", b);
            sum += b;
        }
        std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += line;
    }
    return out + ":00000001FF\r\n";
}

const ::testing::Environment* const desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

}  // namespace

// F6, F7 and F8 show the dumps without touching the window: it stays inside
// the screen with its width and minimum width, and saves the placement it had.
TEST(Desktop, DumpKeysLeaveTheMainWindowAsItWas)
{
    ProgramRun run;
    const std::string placement = "[MainZorvaForm]\r\nLeft=60\r\nTop=40\r\nWidth=1084\r\nHeight=560\r\n";
    run.data.write("StendZorva.ini", placement);
    ASSERT_TRUE(run.Start());
    const Box before = run.Frame();
    const int minimumBefore = run.MinimumWidth();
    ASSERT_GT(minimumBefore, 0);

    run.Keys("F6 F7");
    ASSERT_TRUE(run.DialogActive("FLASH")) << "F7's address box";
    run.Keys("Return");
    ASSERT_TRUE(run.MainActive());
    run.Keys("F8 F8 F7");
    ASSERT_TRUE(run.DialogActive("FLASH")) << "every key before it was handled";
    run.Keys("Escape");
    ASSERT_TRUE(run.MainActive());

    const Box after = run.Frame();
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
    EXPECT_EQ(run.MinimumWidth(), minimumBefore);
    EXPECT_GE(after.left, 0);
    EXPECT_GE(after.top, 0);
    EXPECT_LE(after.left + after.width, kScreenWidth);
    EXPECT_LE(after.top + after.height, kScreenHeight);

    ASSERT_EQ(run.Terminate(), 0) << run.data.read("out.txt");
    EXPECT_EQ(Section(run.data.read("StendZorva.ini"), "MainZorvaForm") + "\r\n", placement);
}

// A placement from a larger screen: the window opens inside this one.
TEST(Desktop, APlacementFromALargerScreenOpensInsideThisOne)
{
    ProgramRun run;
    run.data.write("StendZorva.ini", "[MainZorvaForm]\r\nLeft=1500\r\nTop=700\r\nWidth=1700\r\nHeight=1100\r\n"
                                     "[LogForm]\r\nLeft=1200\r\nTop=900\r\nWidth=900\r\nHeight=400\r\n"
                                     "[SETUP]\r\nLogForm=1\r\n");
    ASSERT_TRUE(run.Start());
    // The fit follows the frame, which the window manager gives a moment after the window shows.
    auto inside = [](const Box& b) {
        return b.left >= 0 && b.top >= 0 && b.left + b.width <= kScreenWidth && b.top + b.height <= kScreenHeight;
    };
    Until([&] { return inside(run.Frame()); }, std::chrono::seconds(5));
    const Box frame = run.Frame();
    EXPECT_GE(frame.left, 0);
    EXPECT_GE(frame.top, 0);
    EXPECT_LE(frame.left + frame.width, kScreenWidth);
    EXPECT_LE(frame.top + frame.height, kScreenHeight);
    std::string journal;
    const std::string find = "xdotool search --onlyvisible --pid " + std::to_string(run.pid) + " --name '^Журнал$' | head -1";
    ASSERT_TRUE(Until([&] { return !(journal = Output(find)).empty(); })) << "shown a moment after the main window";
    Until([&] { return inside(ProgramRun::ClientBox(journal)); }, std::chrono::seconds(5));
    const Box j = ProgramRun::ClientBox(journal);
    const int x = j.left, y = j.top, w = j.width, h = j.height;
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + w, kScreenWidth);
    EXPECT_LE(y + h, kScreenHeight);
    EXPECT_EQ(run.Terminate(), 0);
}

// SIGTERM whatever is open: the program closes the normal way, exit status 0
// and the settings written. (The journal window's file dialog is opened in
// process, tests/app/CloseRequestTest.cpp: its popup menu is not reliably
// reached from outside.)
TEST(Desktop, TerminationClosesTheNormalWayWhateverIsOpen)
{
    const std::string unlock = "ctrl+shift+l";
    struct Case {
        const char* name;
        bool journalShown;
        std::function<bool(ProgramRun&)> open;  // true once the window is open
    };
    auto unlockService = [&](ProgramRun& r) {
        r.Keys(unlock);
        if (!r.DialogActive())
            return false;
        r.Type("Zv4Tk9Rm2Q");
        return Until([&] { return r.ActiveName().find("Стенд ЗОРВА-ТК (GSM)") != std::string::npos; });
    };
    const Case cases[] = {
        {"the address box of F7", false, [](ProgramRun& r) { r.Keys("F7"); return r.DialogActive("FLASH"); }},
        {"the access code window", false, [&](ProgramRun& r) { r.Keys(unlock); return r.DialogActive(); }},
        {"a message box", false, [](ProgramRun& r) { r.Menu("Down Return"); return r.DialogActive(); }},
        {"the main window's file dialog", false,
         [&](ProgramRun& r) { return unlockService(r) && (r.Menu("Right Right Return"), r.DialogActive()); }},
        {"the serial range window", false,
         [&](ProgramRun& r) { return unlockService(r) && (r.Menu("Right Right Down Down Return"), r.DialogActive()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.data.write("StendZorva.ini", c.journalShown ? "[SETUP]\r\nLogForm=1\r\n" : "[SETUP]\r\nLogForm=0\r\n");
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(c.open(run)) << "the window did not open; active: " << run.ActiveName();
        ASSERT_EQ(run.Terminate(), 0) << run.data.read("out.txt");
        const std::string ini = run.data.read("StendZorva.ini");
        EXPECT_NE(Section(ini, "MainZorvaForm").find("Width="), std::string::npos) << ini;
        EXPECT_NE(Section(ini, "Skin").find("SkinName="), std::string::npos) << ini;
    }
}

// SIGTERM during an upload at the real line rate: it stops between blocks,
// the stand holds what a failed upload leaves, and the program ends at once.
TEST(Desktop, TerminationStopsAnUploadBetweenBlocks)
{
    ProgramRun run;
    run.data.write("fw.hex", HexFile(32768));
    ASSERT_TRUE(run.Start({"--pace"}));
    run.Keys("ctrl+shift+l");
    ASSERT_TRUE(run.DialogActive());
    run.Type("Zv4Tk9Rm2Q");
    ASSERT_TRUE(Until([&] { return run.ActiveName().find("Стенд ЗОРВА-ТК (GSM)") != std::string::npos; }));
    // Reached by the keyboard, a menu's first command is already the current one.
    run.Menu("Right Right Return");
    ASSERT_TRUE(run.DialogActive());
    ASSERT_TRUE(run.Answer(run.data.file("fw.hex"))) << "the file dialog did not take the name";
    // Under way once the stand's FLASH holds the first block.
    auto blocksWritten = [&] {
        const std::string flash = run.state.read("flash.bin");
        int n = 0;
        while (flash.size() == 65536 && n < 1024 && static_cast<uint8_t>(flash[0x8000 + n * 32]) == ((n * 32) * 13 & 0xFF) &&
               static_cast<uint8_t>(flash[0x8000 + n * 32 + 1]) == ((n * 32 + 1) * 13 & 0xFF))
            ++n;
        return n;
    };
    ASSERT_TRUE(Until([&] { return blocksWritten() > 0; })) << "the upload did not start";
    const auto t0 = Clock::now();
    ASSERT_EQ(run.Terminate(), 0) << run.data.read("out.txt");
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2)) << "the upload ran on to its end";
    const int written = blocksWritten();
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 1024);
    const std::string eprom = run.state.read("eprom.bin");
    ASSERT_EQ(eprom.size(), 256u);
    EXPECT_EQ(static_cast<uint8_t>(eprom[0x90]) + 256 * static_cast<uint8_t>(eprom[0x91]), 32768) << "the length as written";
    EXPECT_NE(Section(run.data.read("StendZorva.ini"), "MainZorvaForm").find("Width="), std::string::npos);
}

// Sign-in per person on a real display: the name and code typed as keys, a
// wrong code first, refused with the window staying, then the right one.
TEST(Desktop, SignInWithANameAndAPersonalCode)
{
    ProgramRun run;
    TempDir etc;
    etc.write("service-users", serviceUsersText({{"anna", hashServiceCode("anna-code-1")}}));
    etc.write("service.conf", "Access=users\nUsersFile=" + etc.file("service-users") + "\n");
    setenv(kServiceConfigEnv, etc.file("service.conf").c_str(), 1);
    const bool started = run.Start();
    unsetenv(kServiceConfigEnv);
    ASSERT_TRUE(started);
    auto lines = [&] {
        const std::string log = run.data.read("StendZorva.service");
        return std::count(log.begin(), log.end(), '\n');
    };
    run.Keys("ctrl+shift+l");
    ASSERT_TRUE(run.DialogActive("Вход в сервис")) << "active: " << run.ActiveName();
    run.Type("anna");
    run.Keys("Tab");
    run.Type("anna-code-2");
    run.Keys("Return");
    ASSERT_TRUE(Until([&] { return lines() == 1; })) << run.data.read("StendZorva.service");
    EXPECT_NE(run.data.read("StendZorva.service").find("\"wrong_code\""), std::string::npos);
    // The window stays for another try, the code field ready once the delay is over.
    ASSERT_TRUE(run.DialogActive("Вход в сервис"));
    EXPECT_EQ(Output("xdotool getwindowname " + run.window).find("(GSM)"), std::string::npos);
    run.Type("anna-code-1");
    run.Keys("Return");
    ASSERT_TRUE(Until([&] { return Output("xdotool getwindowname " + run.window).find("Стенд ЗОРВА-ТК (GSM)") == 0; }))
        << Output("xdotool getwindowname " + run.window);
    ASSERT_TRUE(Until([&] { return lines() == 2; }));
    const std::string log = run.data.read("StendZorva.service");
    EXPECT_NE(log.find("\"person\":\"anna\",\"result\":\"accepted\",\"signIn\":\"user\""), std::string::npos) << log;
    EXPECT_EQ(log.find("anna-code"), std::string::npos);
    ASSERT_EQ(run.Terminate(), 0) << run.data.read("out.txt");
}
