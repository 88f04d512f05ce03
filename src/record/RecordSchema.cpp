#include "record/RecordSchema.h"

#include "record/PgConnection.h"

namespace {

// Step n brings the schema from version n to n + 1. Steps only add, so an
// older program keeps working against a newer schema.
const char* const kSteps[] = {
    R"sql(
CREATE TABLE stendzorva.journals (
    stand_name    text NOT NULL,
    journal_id    text NOT NULL,
    host          text NOT NULL,
    seq           bigserial,
    first_shipped timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (stand_name, journal_id)
);
CREATE TABLE stendzorva.journal_lines (
    stand_name   text NOT NULL,
    journal_id   text NOT NULL,
    line_offset  bigint NOT NULL,
    line_length  integer NOT NULL,
    host         text NOT NULL,
    stand_number integer,
    event_time   timestamp,
    serial       text,
    action       text,
    current_ua   bigint,
    result       text,
    raw          text NOT NULL,
    refused      boolean NOT NULL DEFAULT false,
    refusal      text,
    PRIMARY KEY (stand_name, journal_id, line_offset)
);
CREATE INDEX journal_lines_serial ON stendzorva.journal_lines (serial);
CREATE INDEX journal_lines_time ON stendzorva.journal_lines (event_time);
CREATE INDEX journal_lines_refused ON stendzorva.journal_lines (stand_name) WHERE refused;
CREATE TABLE stendzorva.stands (
    stand_name       text PRIMARY KEY,
    host             text NOT NULL,
    stand_number     integer,
    port_state       text,
    stand_state      text,
    current_text     text,
    serial           text,
    firmware_version integer,
    last_poll        timestamptz,
    last_event       timestamptz,
    program_version  text,
    updated          timestamptz NOT NULL DEFAULT now()
);
)sql",
    // The stand's state as values, beside the texts older readers show: the
    // poll's outcome (PollStateName()) and whether the port is open. NULL in
    // the rows of programs from before this step.
    R"sql(
ALTER TABLE stendzorva.stands
    ADD COLUMN poll_state text,
    ADD COLUMN port_open  boolean;
)sql",
    // Each board's test runs, shipped from the stand's "StendZorva.tests" as
    // the journal lines are: keyed by the file's id and the line's offset, the
    // line kept whole (readers parse it as the stand's program does) beside
    // the columns that queries select on. A line that is no run is kept with
    // refused set and why in refusal.
    R"sql(
CREATE TABLE stendzorva.test_files (
    stand_name    text NOT NULL,
    file_id       text NOT NULL,
    host          text NOT NULL,
    seq           bigserial,
    first_shipped timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (stand_name, file_id)
);
CREATE TABLE stendzorva.test_runs (
    stand_name       text NOT NULL,
    file_id          text NOT NULL,
    line_offset      bigint NOT NULL,
    line_length      integer NOT NULL,
    host             text NOT NULL,
    stand_number     integer,
    serial           text,
    started          timestamptz,
    ended            timestamptz,
    outcome          text,
    last_stage       integer,
    failed_functions text[],
    line             text NOT NULL,
    refused          boolean NOT NULL DEFAULT false,
    refusal          text,
    PRIMARY KEY (stand_name, file_id, line_offset)
);
CREATE INDEX test_runs_serial ON stendzorva.test_runs (serial);
CREATE INDEX test_runs_started ON stendzorva.test_runs (started);
CREATE INDEX test_runs_refused ON stendzorva.test_runs (stand_name) WHERE refused;
-- Periods are asked of the stand's own clock, as the journal's times are:
-- the run's start as its line writes it, with its offset from UTC put back.
-- Computed here rather than shipped, so it is the line's own.
CREATE OR REPLACE FUNCTION stendzorva.test_run_offset(line text) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN (SELECT CASE o WHEN 'Z' THEN 0
                   ELSE (CASE left(o, 1) WHEN '-' THEN -1 ELSE 1 END)
                        * (substr(o, 2, 2)::integer * 60 + substr(o, 5, 2)::integer) END
            FROM substring(line FROM '"start"\s*:\s*"[0-9T:.-]+([+-][0-9]{2}:[0-9]{2}|Z)"') AS o);
ALTER TABLE stendzorva.test_runs ADD COLUMN started_local timestamp
    GENERATED ALWAYS AS ((started AT TIME ZONE 'UTC') + make_interval(mins => stendzorva.test_run_offset(line))) STORED;
-- With the columns the period's counts read, so the plant's page counts a
-- shift from the index alone once vacuum has seen the rows (runs are only
-- ever added, and autovacuum visits such tables too).
CREATE INDEX test_runs_started_local ON stendzorva.test_runs (started_local)
    INCLUDE (outcome, refused, stand_name, stand_number, last_stage, failed_functions, started, file_id, line_offset);
-- The line as jsonb, NULL for one that PostgreSQL's reader refuses although
-- the program's took it (a "\u0000"): one odd line must not fail a question
-- over thousands.
CREATE OR REPLACE FUNCTION stendzorva.test_run_json(line text) RETURNS jsonb
    LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
    RETURN line::jsonb;
EXCEPTION WHEN others THEN
    RETURN NULL;
END $$;
)sql",
    // The service log, shipped from the stand's "StendZorva.service" as the
    // runs are: the line kept whole beside the columns people ask by. host is
    // the PC the action was done on, as the line names it. event_local is
    // the wall clock the line shows, for periods of the stand's own clock.
    // The live row gains the firmware image last uploaded to the stand. As
    // step 3, it may be run again over what it made.
    R"sql(
CREATE TABLE IF NOT EXISTS stendzorva.service_files (
    stand_name    text NOT NULL,
    file_id       text NOT NULL,
    host          text NOT NULL,
    seq           bigserial,
    first_shipped timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (stand_name, file_id)
);
CREATE TABLE IF NOT EXISTS stendzorva.service_log (
    stand_name   text NOT NULL,
    file_id      text NOT NULL,
    line_offset  bigint NOT NULL,
    line_length  integer NOT NULL,
    host         text NOT NULL,
    event_time   timestamptz,
    event_local  timestamp,
    os_user      text,
    person       text,
    sign_in      text,
    stand_number integer,
    action       text,
    result       text,
    file_name    text,
    file_size    bigint,
    file_sha256  text,
    image_sha256 text,
    length       integer,
    blocks       integer,
    before       text,
    after        text,
    line         text NOT NULL,
    refused      boolean NOT NULL DEFAULT false,
    refusal      text,
    PRIMARY KEY (stand_name, file_id, line_offset)
);
CREATE INDEX IF NOT EXISTS service_log_local ON stendzorva.service_log (event_local);
CREATE INDEX IF NOT EXISTS service_log_image ON stendzorva.service_log (image_sha256);
CREATE INDEX IF NOT EXISTS service_log_refused ON stendzorva.service_log (stand_name) WHERE refused;
ALTER TABLE stendzorva.stands
    ADD COLUMN IF NOT EXISTS firmware_file_sha256  text,
    ADD COLUMN IF NOT EXISTS firmware_image_sha256 text,
    ADD COLUMN IF NOT EXISTS firmware_file_name    text,
    ADD COLUMN IF NOT EXISTS firmware_uploaded     timestamptz,
    ADD COLUMN IF NOT EXISTS firmware_uploaded_by  text;
)sql",
};
constexpr int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);
static_assert(kStepCount == kRecordSchemaVersion);

// Any constant that no other advisory lock of the database uses.
const char* const kSchemaLock = "SELECT pg_advisory_xact_lock(7305729145)";

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

}  // namespace

const char* recordFiguresRollupSql()
{
    // Undated lines (refused) count in every period, as db stats counts them:
    // their hour is NULL, their pass "infinity". Rows are upserted in key
    // order so that two stands' batches take the shared serials' locks in the
    // same order.
    return R"sql(
CREATE TABLE IF NOT EXISTS stendzorva.journal_hours (
    stand_name   text NOT NULL,
    hour         timestamp,
    lines        bigint NOT NULL,
    programmed   bigint NOT NULL,
    reprogrammed bigint NOT NULL,
    failed       bigint NOT NULL,
    passed       bigint NOT NULL,
    refused      bigint NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS journal_hours_key ON stendzorva.journal_hours (stand_name, hour) NULLS NOT DISTINCT;
CREATE INDEX IF NOT EXISTS journal_hours_hour ON stendzorva.journal_hours (hour);
CREATE TABLE IF NOT EXISTS stendzorva.journal_passed (
    stand_name  text NOT NULL,
    serial      text NOT NULL,
    last_passed timestamp NOT NULL,
    PRIMARY KEY (stand_name, serial)
);
CREATE INDEX IF NOT EXISTS journal_passed_last ON stendzorva.journal_passed (last_passed) INCLUDE (stand_name);
CREATE TABLE IF NOT EXISTS stendzorva.journal_passed_serials (
    serial      text PRIMARY KEY,
    last_passed timestamp NOT NULL
);
CREATE INDEX IF NOT EXISTS journal_passed_serials_last ON stendzorva.journal_passed_serials (last_passed);
CREATE OR REPLACE FUNCTION stendzorva.journal_figures_add() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
    INSERT INTO stendzorva.journal_hours AS h
    SELECT stand_name, date_trunc('hour', event_time), count(*),
           count(*) FILTER (WHERE action = 'Программирование' AND result = 'OK'),
           count(*) FILTER (WHERE action = 'Повтор програм.' AND result = 'OK'),
           count(*) FILTER (WHERE action = 'Программирование' AND result LIKE 'Ошибка%'),
           count(*) FILTER (WHERE action = 'Тестирование' AND result = 'OK'),
           count(*) FILTER (WHERE refused)
    FROM new_lines GROUP BY 1, 2 ORDER BY 1, 2
    ON CONFLICT (stand_name, hour) DO UPDATE SET lines = h.lines + excluded.lines,
        programmed = h.programmed + excluded.programmed, reprogrammed = h.reprogrammed + excluded.reprogrammed,
        failed = h.failed + excluded.failed, passed = h.passed + excluded.passed, refused = h.refused + excluded.refused;
    INSERT INTO stendzorva.journal_passed AS p
    SELECT stand_name, serial, max(coalesce(event_time, 'infinity')) FROM new_lines
    WHERE action = 'Тестирование' AND result = 'OK' AND serial IS NOT NULL GROUP BY 1, 2 ORDER BY 1, 2
    ON CONFLICT (stand_name, serial) DO UPDATE SET last_passed = greatest(p.last_passed, excluded.last_passed);
    INSERT INTO stendzorva.journal_passed_serials AS p
    SELECT serial, max(coalesce(event_time, 'infinity')) FROM new_lines
    WHERE action = 'Тестирование' AND result = 'OK' AND serial IS NOT NULL GROUP BY 1 ORDER BY 1
    ON CONFLICT (serial) DO UPDATE SET last_passed = greatest(p.last_passed, excluded.last_passed);
    RETURN NULL;
END $$;
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'journal_figures'
                   AND tgrelid = 'stendzorva.journal_lines'::regclass) THEN
        LOCK TABLE stendzorva.journal_lines IN SHARE MODE;
        CREATE TRIGGER journal_figures AFTER INSERT ON stendzorva.journal_lines
            REFERENCING NEW TABLE AS new_lines FOR EACH STATEMENT EXECUTE FUNCTION stendzorva.journal_figures_add();
        TRUNCATE stendzorva.journal_hours, stendzorva.journal_passed, stendzorva.journal_passed_serials;
        INSERT INTO stendzorva.journal_hours
        SELECT stand_name, date_trunc('hour', event_time), count(*),
               count(*) FILTER (WHERE action = 'Программирование' AND result = 'OK'),
               count(*) FILTER (WHERE action = 'Повтор програм.' AND result = 'OK'),
               count(*) FILTER (WHERE action = 'Программирование' AND result LIKE 'Ошибка%'),
               count(*) FILTER (WHERE action = 'Тестирование' AND result = 'OK'),
               count(*) FILTER (WHERE refused)
        FROM stendzorva.journal_lines GROUP BY 1, 2;
        INSERT INTO stendzorva.journal_passed
        SELECT stand_name, serial, max(coalesce(event_time, 'infinity')) FROM stendzorva.journal_lines
        WHERE action = 'Тестирование' AND result = 'OK' AND serial IS NOT NULL GROUP BY 1, 2;
        INSERT INTO stendzorva.journal_passed_serials
        SELECT serial, max(coalesce(event_time, 'infinity')) FROM stendzorva.journal_lines
        WHERE action = 'Тестирование' AND result = 'OK' AND serial IS NOT NULL GROUP BY 1;
    END IF;
END $$;
)sql";
}

bool ensureRecordFiguresRollup(PgConnection& db, std::string* error)
{
    const PgResult r = db.exec(std::string("BEGIN; SELECT pg_advisory_xact_lock(7305729145);") +
                                   recordFiguresRollupSql() + "COMMIT;",
                               {}, 3600000);
    if (!r.ok) {
        setError(error, "figures rollup: " + r.error);
        if (db.connected())
            db.exec("ROLLBACK");
    }
    return r.ok;
}

int recordSchemaVersion(PgConnection& db, std::string* error)
{
    PgResult r = db.exec("SELECT max(version) FROM stendzorva.schema_version");
    if (r.ok)
        return r.isNull(0, 0) ? 0 : std::atoi(r.text(0, 0).c_str());
    // No schema or no table yet: version 0.
    if (r.sqlState == "42P01" || r.sqlState == "3F000")
        return 0;
    setError(error, r.error);
    return -1;
}

bool ensureRecordSchema(PgConnection& db, std::string* error)
{
    int version = recordSchemaVersion(db, error);
    if (version < 0)
        return false;
    if (version >= kRecordSchemaVersion)
        return true;
    auto failed = [&](const PgResult& r) {
        setError(error, "schema upgrade: " + r.error);
        if (db.connected())
            db.exec("ROLLBACK");
        return false;
    };
    PgResult r = db.exec("BEGIN");
    if (!r.ok)
        return failed(r);
    if (!(r = db.exec(kSchemaLock)).ok)
        return failed(r);
    if (!(r = db.exec("CREATE SCHEMA IF NOT EXISTS stendzorva")).ok)
        return failed(r);
    if (!(r = db.exec("CREATE TABLE IF NOT EXISTS stendzorva.schema_version ("
                      "version integer NOT NULL, upgraded timestamptz NOT NULL DEFAULT now())"))
             .ok)
        return failed(r);
    // Another stand may have upgraded while this one waited for the lock.
    if (!(r = db.exec("SELECT coalesce(max(version), 0) FROM stendzorva.schema_version")).ok)
        return failed(r);
    version = std::atoi(r.text(0, 0).c_str());
    for (int step = version; step < kStepCount; ++step) {
        if (!(r = db.exec(kSteps[step])).ok)
            return failed(r);
        if (!(r = db.exec("INSERT INTO stendzorva.schema_version (version) VALUES ($1)", {std::to_string(step + 1)})).ok)
            return failed(r);
    }
    if (!(r = db.exec("COMMIT")).ok)
        return failed(r);
    return true;
}

namespace {

// Each statement with the role's name where "%" stands.
bool grantRole(PgConnection& db, const std::string& role, std::initializer_list<const char*> statements,
               std::string* error)
{
    // A role name cannot be a parameter; quote_ident makes it one identifier.
    PgResult q = db.exec("SELECT quote_ident($1)", {role});
    if (!q.ok || q.empty()) {
        setError(error, q.error);
        return false;
    }
    const std::string r = q.text(0, 0);
    for (const char* statement : statements) {
        std::string sql = statement;
        sql.replace(sql.find('%'), 1, r);
        PgResult g = db.exec(sql);
        if (!g.ok) {
            setError(error, g.error);
            return false;
        }
    }
    return true;
}

}  // namespace

bool grantStandRole(PgConnection& db, const std::string& role, std::string* error)
{
    return grantRole(db, role,
                     {"GRANT USAGE ON SCHEMA stendzorva TO %",
                      "GRANT SELECT ON stendzorva.schema_version TO %",
                      "GRANT SELECT, INSERT ON stendzorva.journals, stendzorva.journal_lines TO %",
                      "GRANT USAGE ON SEQUENCE stendzorva.journals_seq_seq TO %",
                      "GRANT SELECT, INSERT ON stendzorva.test_files, stendzorva.test_runs TO %",
                      "GRANT USAGE ON SEQUENCE stendzorva.test_files_seq_seq TO %",
                      "GRANT SELECT, INSERT ON stendzorva.service_files, stendzorva.service_log TO %",
                      "GRANT USAGE ON SEQUENCE stendzorva.service_files_seq_seq TO %",
                      "GRANT SELECT, INSERT, UPDATE ON stendzorva.stands TO %"},
                     error);
}

bool grantViewerRole(PgConnection& db, const std::string& role, std::string* error)
{
    return grantRole(db, role,
                     {"GRANT USAGE ON SCHEMA stendzorva TO %",
                      "GRANT SELECT ON stendzorva.schema_version, stendzorva.journals, stendzorva.journal_lines, "
                      "stendzorva.stands, stendzorva.test_files, stendzorva.test_runs, stendzorva.service_files, "
                      "stendzorva.service_log TO %",
                      // And whatever else the schema holds now (db stats' kept figures).
                      "GRANT SELECT ON ALL TABLES IN SCHEMA stendzorva TO %"},
                     error);
}
