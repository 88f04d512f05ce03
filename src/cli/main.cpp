// stendzorva-cli: the stand core on the command line. The same session, link
// and journal as the window, without a display: for a headless stand, a
// script, or a quick look from a terminal. Here the command line is read and
// handed to the stand, journal or record commands.
#include "JournalCommands.h"
#include "Options.h"
#include "Output.h"
#include "RecordCommands.h"
#include "ServiceUserCommands.h"
#include "StandCommands.h"
#include "TestsCommand.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// This is printed as it stands by --help; the command names and options it lists are the words
// that main and the command handlers must accept, so it needs to change along with them.
const char* const kUsageText =
    "Usage: stendzorva-cli [OPTIONS] COMMAND [ARGS]\n"
    "\n"
    "Talks to the ZORVA-TK test stand over its serial port, as the StendZorva window does.\n"
    "\n"
    "Commands:\n"
    "  status                      one poll: port, stand state, current, serial, stand number, firmware\n"
    "  watch [--journal] [--ticks N] [--interval-ms MS]\n"
    "                              poll every second and print what changes; with --journal write\n"
    "                              StendZorva.log and start the label programs as the window does\n"
    "  upload FILE.hex             write the firmware into the stand\n"
    "  compare FILE.hex            compare the stand's firmware with a file (exit 1 on a difference)\n"
    "  dump eprom                  the stand's EPROM, 16 bytes a line\n"
    "  dump flash [--address A] [--count N]\n"
    "                              N bytes (default 256) of the stand's FLASH from address A (default 0)\n"
    "  stand-number [N]            show the stand number, or set it (1..254; the stand restarts)\n"
    "  board-version [V]           show the gas meter board version, or set it (1..255)\n"
    "  board-info                  the board record of the board in the stand\n"
    "  serial-range [--start YY-NNNNN] [--last YY-NNNNN] [--count N]\n"
    "                              show the stand's range of serial numbers, or change it\n"
    "  hex check FILE.hex          what the stand would receive from a firmware file\n"
    "  service-user add NAME | remove NAME | list\n"
    "                              the engineers of Access=users (root; the code twice from the\n"
    "                              terminal, or one line of stdin)\n"
    "  service-user check NAME     try a sign-in as the service commands do (the code as for add)\n"
    "  service-user hash           a hash of a code for service.conf's AccessCode=\n"
    "  journal stats FILE.log [--since shift|today|DATE] [--by hour|shift|day]\n"
    "                              production figures of a journal file: counts and first-pass\n"
    "                              yield per hour (shift, day), current, boards to look at\n"
    "  journal find TEXT FILE.log  the journal's rows holding TEXT (a serial number, \"Ошибка\", ...)\n"
    "  journal export FILE.log OUT.xlsx\n"
    "                              the journal as a workbook, as the journal window exports it\n"
    "  tests FILE [--since TIME] [--until TIME] [--by stage|function]\n"
    "                              test runs of a tests file (StendZorva.tests): outcomes, failures by\n"
    "                              last stage or function (Pareto), median and 90 % of each stage's time\n"
    "  db status                   the plant's record: server, schema, lines, stands\n"
    "  db init [--grant ROLE] [--grant-viewer ROLE]\n"
    "                              create or upgrade the record's schema; give ROLE a stand's rights\n"
    "                              (--grant) or reading only, for stendzorva-plant (--grant-viewer)\n"
    "  db backfill FILE.log [--stand-name NAME]\n"
    "                              ship a journal file into the record (again: only what is new)\n"
    "  db find SERIAL              every row of a serial number on all stands\n"
    "  db stats --since TIME [--stand N]\n"
    "                              production figures per stand since TIME (2024-05-01, 8h, 7d)\n"
    "  db stands                   the live state of every stand; silent ones marked\n"
    "  db tests SERIAL             every test run of a serial number on all stands, stage by stage\n"
    "  db failures --since TIME [--until TIME] [--stand N|NAME] [--by stage|function]\n"
    "                              why boards failed their test: failed runs by last stage (or by\n"
    "                              function not passed), most first, with the cumulative share\n"
    "  db service-log [--since TIME] [--until TIME] [--stand N|NAME]\n"
    "                              who did what to which stand: the stands' service logs\n"
    "  db archive --before YYYY-MM-01 FILE\n"
    "                              the journal's months before the date into FILE (SQL that psql -f\n"
    "                              loads back), then out of the record; the owner's role only\n"
    "  db compact                  the months that are over: each one's unique key built again once\n"
    "                              (a quarter smaller; the stands ship on); the owner's role only\n"
    "  db report board SERIAL [--html FILE] [--plant-name NAME]\n"
    "                              a board's traceability sheet: its lines, test runs, the firmware\n"
    "                              each stand had, labels printed; --html: a page to print\n"
    "  db report shift [--date DATE] [--shift N] [--html FILE] [--plant-name NAME]\n"
    "                              a shift's report (default: the shift now running): per stand lines,\n"
    "                              or with --html the page stendzorva-plant serves at /report/shift\n"
    "                              db commands connect with --db CONNINFO or libpq's environment\n"
    "                              (PGSERVICE, PGHOST, ...); watch --journal ships to [Record] of the settings\n"
    "\n"
    "Options (before or after the command):\n"
    "  --data-dir DIR   the data folder (settings, journal, port entries COM<N>)\n"
    "  --port N         the port COM<N>: DIR/COM<N> when it exists, else /dev/ttyS<N-1>\n"
    "                   (default: the window's port from StendZorva.ini, else COM1)\n"
    "  --device PATH    open this serial device instead\n"
    "  --service-conf FILE\n"
    "                   how service opens, instead of /etc/stendzorva/service.conf\n"
    "  --user NAME      who runs a service command (upload, stand-number N, board-version V,\n"
    "                   serial-range changes) when service.conf says users or pam; the code\n"
    "                   from the terminal, or one line of stdin\n"
    "  --json           machine-readable output\n"
    "  -q, --quiet      no progress bar\n"
    "  -h, --help       this text;  --version  the program's version\n"
    "\n"
    "Exit status: 0 done, 1 the stand, a port or a file failed (or firmware differs), 2 bad usage,\n"
    "77 service refused (no one signed in, or not allowed).\n";


}  // namespace

// Parses all options first, answers --help or --version without needing a command, then hands the
// rest to one handler chosen by the first word.
int main(int argc, char** argv)
{
    // argv[0], the program's own name, is not passed on to the option parser.
    std::vector<std::string> args(argv + 1, argv + argc);
    CliOptions options;
    std::string error;
    // A parse error goes out through cli::usage with the parser's message and the bad-usage exit
    // status.
    if (!parseCliOptions(args, options, error))
        return cli::usage(error);
    // Help is checked before version and before the command, so "--help" alone prints the text and
    // exits 0; with both flags only the help is printed.
    if (options.help) {
        std::fputs(kUsageText, stdout);
        return cli::kOk;
    }
    if (options.version) {
        // The version numbers come from the ZORVA_VERSION_* macros.
        std::printf("stendzorva-cli %d.%d.%d\n", ZORVA_VERSION_MAJOR, ZORVA_VERSION_MINOR, ZORVA_VERSION_PATCH);
        return cli::kOk;
    }
    // With no words left after the options there is nothing to run, which counts as bad usage.
    if (options.words.empty())
        return cli::usage(std::string("no command given"));
    // The first remaining word names the command; the handlers get the words after it.
    const std::string command = options.words[0];
    // For words journal, stats, a.log the journal handler gets stats, a.log and reads its
    // subcommand from the first of them.
    const std::vector<std::string> commandArgs(options.words.begin() + 1, options.words.end());
    // db, journal and tests are matched by name. Service-user and stand commands are recognised by
    // predicates, and the stand handler also gets the command word because one function serves
    // several commands.
    if (command == "db")
        return runRecordCommand(options, commandArgs);
    if (command == "journal")
        return runJournalCommand(options, commandArgs);
    if (command == "tests")
        return runTestsCommand(options, commandArgs);
    if (isServiceUserCommand(command))
        return runServiceUserCommand(options, commandArgs);
    if (isStandCommand(command))
        return runStandCommand(options, command, commandArgs);
    // Any other word is bad usage, and the message names it.
    return cli::usage("unknown command '" + command + "'");
}
