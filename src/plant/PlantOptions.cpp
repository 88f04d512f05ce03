/*
 * Turns the command line and the process environment into PlantOptions. Environment values are
 * gathered first into one map keyed by option name, and each command-line option then overwrites
 * its entry, so the command line wins. Each setting is then checked and converted in turn. The
 * first bad one returns a result that holds only its complaint, and `--help` returns at once with
 * only `help` set. An option given nowhere keeps the default from PlantOptions.
 */
#include "PlantOptions.h"

#include "record/PgConnection.h"

#include <QDir>
#include <QFile>

namespace {

struct Option {
    // The `env` field holds the environment variable read for this option.
    const char* name;  // --name, and STENDZORVA_PLANT_<NAME> in the environment
    const char* env;
};

// The only names accepted after `--`. An unknown option is an error rather than being ignored.
const Option kOptions[] = {
    {"listen", "STENDZORVA_PLANT_LISTEN"},     {"db", "STENDZORVA_PLANT_DB"},
    {"token-file", "STENDZORVA_PLANT_TOKEN_FILE"}, {"shifts", "STENDZORVA_PLANT_SHIFTS"},
    {"silent-after", "STENDZORVA_PLANT_SILENT_AFTER"}, {"rate", "STENDZORVA_PLANT_RATE"},
    {"db-timeout", "STENDZORVA_PLANT_DB_TIMEOUT"}, {"www", "STENDZORVA_PLANT_WWW"},
    {"chart-js", "STENDZORVA_PLANT_CHART_JS"}, {"plant-name", "STENDZORVA_PLANT_NAME"},
    {"report-age", "STENDZORVA_PLANT_REPORT_AGE"},
};

// A result with no options, so callers can tell a failure by the empty `options` and read `text`
// from `error`.
ParsedPlantOptions error(const QString& text)
{
    ParsedPlantOptions p;
    p.error = text;
    return p;
}

// Trims the text, then needs a whole base-10 number within [min, max]. For example, `" 42 "` with
// 0..100 gives 42, while `"4.2"`, `"abc"`, `"101"` and any number too big for an int all give
// nothing.
std::optional<int> whole(const QString& text, int min, int max)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return v;
}

}  // namespace

QString plantHelpText()
{
    return QStringLiteral(
        "Usage: stendzorva-plant [OPTION]...\n"
        "The plant's record in a browser: every stand's state, this shift's figures, a serial's history.\n"
        "Read only; answers GET and HEAD. /metrics: the same for Prometheus (text format 0.0.4).\n"
        "/report/shift[?date=DATE&shift=N]: a shift's report to print (default: the shift now running).\n"
        "\n"
        "  --listen ADDR:PORT    where to listen (default 127.0.0.1:8080; [::1]:8080 for IPv6)\n"
        "  --db CONNINFO         a service of pg_service.conf or a libpq connection string\n"
        "                        (default: libpq's environment, PGSERVICE, PGHOST, ...)\n"
        "  --token-file FILE     ask for this access token on the page, /api/ and /metrics (Authorization:\n"
        "                        Bearer or ?token=); default $CREDENTIALS_DIRECTORY/token when there is one\n"
        "  --shifts HH:MM,...    the shifts' start times (default 08:00,20:00)\n"
        "  --silent-after SEC    a stand not heard of for this long is silent (default 60)\n"
        "  --rate N              requests a second per client, bursts of 3 N (default 20; 0: no limit)\n"
        "  --db-timeout MS       connect and statement time-out (default 3000)\n"
        "  --www DIR             the page's files (default: installed with the program)\n"
        "  --chart-js FILE       Chart.js (default /usr/share/javascript/chart.js/chart.min.js)\n"
        "  --plant-name NAME     the plant's name at the head of printed reports (default: none)\n"
        "  --report-age SEC      a shift report is given up to this old and made again meanwhile; the running\n"
        "                        shift's and the one just ended are made ahead (default 300; 0: made for each\n"
        "                        request)\n"
        "  --help                this text\n"
        "\n"
        "Each option also comes from the environment as STENDZORVA_PLANT_LISTEN, _DB, _TOKEN_FILE,\n"
        "_SHIFTS, _SILENT_AFTER, _RATE, _DB_TIMEOUT, _WWW, _CHART_JS, _REPORT_AGE, and STENDZORVA_PLANT_NAME;\n"
        "the command line wins.\n"
        "\n"
        "/report/board?sn=SERIAL: a board's traceability sheet, a page to print.\n");
}

ParsedPlantOptions parsePlantOptions(const QStringList& arguments, const QProcessEnvironment& env,
                                     const QString& defaultWww)
{
    // An environment variable that is set but empty counts as not given, so it neither sets nor
    // clears a setting.
    std::map<QString, QString> values;
    for (const Option& o : kOptions) {
        const QString v = env.value(QString::fromLatin1(o.env));
        if (!v.isEmpty())
            values[QString::fromLatin1(o.name)] = v;
    }
    // Starts at 1 because the first argument is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString a = arguments[i];
        // Arguments are read in order, so `--bogus --help` reports the unknown option, while
        // `--help --bogus` prints the help.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            ParsedPlantOptions p;
            p.help = true;
            return p;
        }
        if (!a.startsWith(QLatin1String("--")))
            return error(QStringLiteral("unexpected argument %1").arg(a));
        a = a.mid(2);
        QString value;
        // Both `--rate=5` and `--rate 5` are accepted. A value after `=` may be empty and still
        // overrides the environment.
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = a.mid(eq + 1);
            a = a.left(eq);
        }
        const bool known = std::any_of(std::begin(kOptions), std::end(kOptions),
                                       [&](const Option& o) { return a == QLatin1String(o.name); });
        if (!known)
            return error(QStringLiteral("unknown option --%1").arg(a));
        // Without `=`, the next argument is taken as the value even when it starts with `--`. For
        // example, `--db --rate` sets db to "--rate".
        if (eq < 0) {
            if (++i >= arguments.size())
                return error(QStringLiteral("--%1 needs a value").arg(a));
            value = arguments[i];
        }
        values[a] = value;
    }
    // `value` uses `map::operator[]`, which inserts an empty entry for a missing name, so `has`
    // must be asked before `value` wherever presence matters.
    auto has = [&](const char* name) { return values.count(QString::fromLatin1(name)) > 0; };
    auto value = [&](const char* name) { return values[QString::fromLatin1(name)]; };

    PlantOptions o;
    // Splits at the last colon so IPv6 works. `[::1]:8080` gives host `[::1]`, then `::1` once the
    // brackets are dropped, and port 8080. Text with no colon, or an empty host, fails here.
    if (has("listen")) {
        const QString listen = value("listen").trimmed();
        const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
        QString host = colon < 0 ? QString() : listen.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        const auto port = colon < 0 ? std::nullopt : whole(listen.mid(colon + 1), 0, 65535);
        if (!port || !o.address.setAddress(host))
            return error(QStringLiteral("--listen wants ADDRESS:PORT, not %1").arg(listen));
        o.port = static_cast<quint16>(*port);
    }
    if (has("db"))
        o.record.connInfo = connInfoFromSetting(value("db").toStdString());
    if (has("shifts")) {
        const auto shifts = parseShiftStarts(value("shifts"));
        // Text that does not parse, or that names no shift at all, is refused.
        if (!shifts || shifts->empty())
            return error(QStringLiteral("--shifts wants HH:MM,HH:MM..., not %1").arg(value("shifts")));
        o.record.shifts = *shifts;
    }
    // Whole numbers in their range, or the option's complaint.
    struct Number {
        const char* name;
        int min, max;
        const char* wants;
        int* into;
    };
    // -1 marks "no --rate given". It cannot be 0, because 0 is a valid rate meaning no limit.
    int rate = -1;
    // Each entry writes straight into its target through `into`. A value that is present but out
    // of range stops the whole parse with that entry's `wants` text.
    const Number numbers[] = {
        {"silent-after", 1, 86400, "seconds, 1 to 86400", &o.record.silentAfterSeconds},
        {"db-timeout", 100, 600000, "milliseconds, 100 to 600000", &o.record.timeoutMs},
        {"rate", 0, 1000000, "a number of requests a second", &rate},
        {"report-age", 0, 86400, "seconds, 0 to 86400", &o.reportAgeSeconds},
    };
    for (const Number& n : numbers) {
        if (!has(n.name))
            continue;
        const auto v = whole(value(n.name), n.min, n.max);
        if (!v)
            return error(QStringLiteral("--%1 wants %2").arg(QLatin1String(n.name), QLatin1String(n.wants)));
        *n.into = *v;
    }
    if (rate >= 0) {
        o.limits.ratePerSecond = rate;
        // The burst is three times the rate: `--rate 20` gives a burst of 60, and `--rate 0` gives
        // 0 for both.
        o.limits.burst = 3.0 * rate;
    }
    // An explicit token file wins. Otherwise `$CREDENTIALS_DIRECTORY/token` is used only if it
    // exists, and its absence is not an error. A named file that cannot be opened is an error.
    QString tokenFile = value("token-file");
    if (tokenFile.isEmpty() && !env.value(QStringLiteral("CREDENTIALS_DIRECTORY")).isEmpty()) {
        const QString credential = QDir(env.value(QStringLiteral("CREDENTIALS_DIRECTORY"))).filePath(QStringLiteral("token"));
        if (QFile::exists(credential))
            tokenFile = credential;
    }
    if (!tokenFile.isEmpty()) {
        QFile f(tokenFile);
        if (!f.open(QIODevice::ReadOnly))
            return error(QStringLiteral("%1: %2").arg(tokenFile, f.errorString()));
        // Reads at most 4096 bytes and trims surrounding whitespace, such as a final newline. An
        // empty result is refused, because an empty token would mean no token is asked.
        o.limits.token = f.read(4096).trimmed();
        if (o.limits.token.isEmpty())
            return error(QStringLiteral("%1: no token in the file").arg(tokenFile));
    }
    o.wwwDir = has("www") ? value("www") : defaultWww;
    // Trimmed, and empty when the option is not given anywhere.
    o.plantName = value("plant-name").trimmed();
    o.chartJs = has("chart-js") ? value("chart-js") : QStringLiteral("/usr/share/javascript/chart.js/chart.min.js");
    ParsedPlantOptions p;
    p.options = o;
    return p;
}
