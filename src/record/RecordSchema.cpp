/*
 * Creates and upgrades the PostgreSQL schema "stendzorva" that stands ship their journals, test
 * runs, service log, events and live state into, and grants roles their rights on it. The version
 * is the highest row of stendzorva.schema_version, and kSteps holds one SQL script per version.
 * ensureRecordSchema runs the missing scripts in order inside one transaction under an advisory
 * lock, writing a version row after each, so two programs upgrading at once never run a step
 * twice. kStepDone lets a step whose objects already exist be counted instead of run.
 * grantStandRole and grantViewerRole name objects the steps create, so they must follow an upgrade
 * to the latest version.
 */
#include "record/RecordSchema.h"

#include "record/PgConnection.h"

#include <algorithm>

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
    // The journal organised for time and made small. A line's row holds
    // numbers where it can: its journal by seq, action and result as word ids,
    // the text only when it cannot be rebuilt byte for byte from the columns
    // (journal_text(), the form the program writes; '' otherwise: a NULL
    // would give every row a null bitmap, 8 bytes with alignment). Months are partitions,
    // so a period reads only its months and old months go whole ("db
    // archive"). Lines with no date (no month) and refused ones are kept apart
    // as text. The journal's counters replace every count and max() over its
    // lines. journal_lines stays as a view with its old columns, and takes
    // older programs' inserts.
    R"sql(
ALTER TABLE stendzorva.journals
    ADD COLUMN next_offset bigint NOT NULL DEFAULT 0,
    ADD COLUMN lines       bigint NOT NULL DEFAULT 0,
    ADD COLUMN refused     bigint NOT NULL DEFAULT 0,
    ADD CONSTRAINT journals_seq_key UNIQUE (seq);
CREATE TABLE stendzorva.journal_words (
    id   smallint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    word text NOT NULL UNIQUE
);
-- Widest columns first, the text last: no padding between them.
CREATE TABLE stendzorva.journal_entries (
    journal_seq  bigint NOT NULL,
    line_offset  bigint NOT NULL,
    event_time   timestamp NOT NULL,
    line_length  integer NOT NULL,
    current_ua   integer,
    stand_number smallint,
    action       smallint,
    result       smallint,
    serial       text,
    raw          text NOT NULL DEFAULT ''
) PARTITION BY RANGE (event_time);
-- Serials are only ever asked for whole: a hash index is two thirds of a
-- btree's size on them.
CREATE INDEX journal_entries_serial ON stendzorva.journal_entries USING hash (serial);
CREATE INDEX journal_entries_time ON stendzorva.journal_entries USING brin (event_time);
CREATE TABLE stendzorva.journal_refused (
    journal_seq  bigint NOT NULL,
    line_offset  bigint NOT NULL,
    line_length  integer NOT NULL,
    stand_number integer,
    event_time   timestamp,
    serial       text,
    action       text,
    current_ua   bigint,
    result       text,
    raw          text NOT NULL,
    refused      boolean NOT NULL DEFAULT true,
    refusal      text,
    PRIMARY KEY (journal_seq, line_offset)
);
CREATE INDEX journal_refused_serial ON stendzorva.journal_refused (serial);
-- The line as the program writes it (journalLineBytes(), without its end).
CREATE FUNCTION stendzorva.journal_text(event_time timestamp, serial text, action text, current_ua bigint,
                                        result text, stand_number integer) RETURNS text
    LANGUAGE sql STABLE PARALLEL SAFE
    RETURN to_char(event_time, 'DD.MM.YYYY;HH24:MI:SS;') || serial || ';' || action || ';' || current_ua || ';'
           || result || ';' || stand_number || ';';
-- The month's partition, made when a line first needs it. Stands' roles may
-- not create tables; this runs as the schema's owner and makes nothing else.
CREATE FUNCTION stendzorva.journal_month(at timestamp) RETURNS text
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp SET datestyle = 'ISO, YMD' AS $$
DECLARE
    first timestamp := date_trunc('month', at);
    name  text := 'journal_entries_' || to_char(first, 'YYYY_MM');
BEGIN
    IF to_regclass('stendzorva.' || name) IS NULL THEN
        PERFORM pg_advisory_xact_lock(7305729146);
        IF to_regclass('stendzorva.' || name) IS NULL THEN
            EXECUTE format('CREATE TABLE stendzorva.%I PARTITION OF stendzorva.journal_entries '
                           'FOR VALUES FROM (%L) TO (%L)', name, first, first + interval '1 month');
            EXECUTE format('ALTER TABLE stendzorva.%I ADD CONSTRAINT %I UNIQUE (journal_seq, line_offset)',
                           name, name || '_key');
        END IF;
    END IF;
    RETURN name;
END $$;
-- A word's id; NULL for one too long for the index or when the ids ran out:
-- its line is then kept whole with the refused ones.
CREATE FUNCTION stendzorva.journal_word(w text) RETURNS smallint
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    i smallint;
BEGIN
    IF w IS NULL OR octet_length(w) > 200 THEN
        RETURN NULL;
    END IF;
    SELECT id INTO i FROM stendzorva.journal_words WHERE word = w;
    IF i IS NULL THEN
        BEGIN
            INSERT INTO stendzorva.journal_words (word) VALUES (w) ON CONFLICT DO NOTHING RETURNING id INTO i;
        EXCEPTION WHEN sequence_generator_limit_exceeded OR numeric_value_out_of_range THEN
            RETURN NULL;
        END;
        IF i IS NULL THEN
            SELECT id INTO i FROM stendzorva.journal_words WHERE word = w;
        END IF;
    END IF;
    RETURN i;
END $$;
REVOKE EXECUTE ON FUNCTION stendzorva.journal_month(timestamp), stendzorva.journal_word(text) FROM PUBLIC;
-- Rights on the old table go to what replaces it.
CREATE TEMPORARY TABLE journal_lines_grants ON COMMIT DROP AS
    SELECT DISTINCT CASE grantee WHEN 'PUBLIC' THEN 'PUBLIC' ELSE quote_ident(grantee) END AS grantee, privilege_type
    FROM information_schema.role_table_grants
    WHERE table_schema = 'stendzorva' AND table_name = 'journal_lines' AND privilege_type IN ('SELECT', 'INSERT')
      AND grantee <> current_user;
-- The old rows: words and months first, then each line where it now goes.
INSERT INTO stendzorva.journal_words (word)
    SELECT w FROM (SELECT action FROM stendzorva.journal_lines UNION SELECT result FROM stendzorva.journal_lines) x(w)
    WHERE w IS NOT NULL AND octet_length(w) <= 200 ORDER BY w;
SELECT stendzorva.journal_month(m)
    FROM (SELECT DISTINCT date_trunc('month', event_time) FROM stendzorva.journal_lines
          WHERE NOT refused AND event_time IS NOT NULL) x(m);
CREATE TEMPORARY TABLE journal_lines_old ON COMMIT DROP AS
    SELECT j.seq, l.*, a.id AS action_id, r.id AS result_id,
           NOT l.refused AND l.event_time IS NOT NULL AND (l.action IS NULL OR a.id IS NOT NULL)
           AND (l.result IS NULL OR r.id IS NOT NULL)
           AND l.current_ua BETWEEN -2147483648 AND 2147483647 AND l.stand_number BETWEEN -32768 AND 32767 AS entry
    FROM stendzorva.journal_lines l JOIN stendzorva.journals j USING (stand_name, journal_id)
    LEFT JOIN stendzorva.journal_words a ON a.word = l.action LEFT JOIN stendzorva.journal_words r ON r.word = l.result;
INSERT INTO stendzorva.journal_entries
    SELECT seq, line_offset, event_time, line_length, current_ua, stand_number, action_id, result_id, serial,
           CASE WHEN raw IS DISTINCT FROM stendzorva.journal_text(event_time, serial, action, current_ua, result, stand_number)
                THEN raw ELSE '' END
    FROM journal_lines_old WHERE entry ORDER BY event_time;
INSERT INTO stendzorva.journal_refused
    SELECT seq, line_offset, line_length, stand_number, event_time, serial, action, current_ua, result, raw, refused, refusal
    FROM journal_lines_old WHERE entry IS NOT TRUE;
UPDATE stendzorva.journals j SET next_offset = o.next, lines = o.lines, refused = o.refused
    FROM (SELECT seq, max(line_offset + line_length) AS next, count(*) AS lines, count(*) FILTER (WHERE refused) AS refused
          FROM journal_lines_old GROUP BY seq) o
    WHERE j.seq = o.seq;
DROP TABLE stendzorva.journal_lines;
CREATE VIEW stendzorva.journal_lines AS
    SELECT j.stand_name, j.journal_id, e.line_offset, e.line_length, j.host, e.stand_number::integer AS stand_number,
           e.event_time, e.serial, a.word AS action, e.current_ua::bigint AS current_ua, r.word AS result,
           coalesce(nullif(e.raw, ''), stendzorva.journal_text(e.event_time, e.serial, a.word, e.current_ua, r.word,
                                                   e.stand_number)) AS raw,
           false AS refused, NULL::text AS refusal
    FROM stendzorva.journal_entries e
    JOIN stendzorva.journals j ON j.seq = e.journal_seq
    LEFT JOIN stendzorva.journal_words a ON a.id = e.action
    LEFT JOIN stendzorva.journal_words r ON r.id = e.result
    UNION ALL
    SELECT j.stand_name, j.journal_id, f.line_offset, f.line_length, j.host, f.stand_number, f.event_time, f.serial,
           f.action, f.current_ua, f.result, f.raw, f.refused, f.refusal
    FROM stendzorva.journal_refused f JOIN stendzorva.journals j ON j.seq = f.journal_seq;
ALTER VIEW stendzorva.journal_lines ALTER COLUMN refused SET DEFAULT false;
-- Older programs COPY and INSERT into journal_lines: each row goes where
-- this program would put it, with the journal's counters kept.
CREATE FUNCTION stendzorva.journal_lines_insert() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    s bigint;
    a smallint;
    r smallint;
    bad boolean := NEW.refused OR NEW.event_time IS NULL;
BEGIN
    SELECT seq INTO s FROM stendzorva.journals WHERE stand_name = NEW.stand_name AND journal_id = NEW.journal_id;
    IF s IS NULL THEN
        INSERT INTO stendzorva.journals (stand_name, journal_id, host) VALUES (NEW.stand_name, NEW.journal_id, NEW.host)
            ON CONFLICT DO NOTHING;
        SELECT seq INTO s FROM stendzorva.journals WHERE stand_name = NEW.stand_name AND journal_id = NEW.journal_id;
    END IF;
    IF NOT bad THEN
        a := stendzorva.journal_word(NEW.action);
        r := stendzorva.journal_word(NEW.result);
        bad := (NEW.action IS NOT NULL AND a IS NULL) OR (NEW.result IS NOT NULL AND r IS NULL);
    END IF;
    IF bad THEN
        INSERT INTO stendzorva.journal_refused VALUES (s, NEW.line_offset, NEW.line_length, NEW.stand_number,
            NEW.event_time, NEW.serial, NEW.action, NEW.current_ua, NEW.result, NEW.raw, coalesce(NEW.refused, false),
            NEW.refusal);
    ELSE
        PERFORM stendzorva.journal_month(NEW.event_time);
        INSERT INTO stendzorva.journal_entries VALUES (s, NEW.line_offset, NEW.event_time, NEW.line_length,
            NEW.current_ua, NEW.stand_number, a, r, NEW.serial,
            CASE WHEN NEW.raw IS DISTINCT FROM stendzorva.journal_text(NEW.event_time, NEW.serial, NEW.action,
                                                                        NEW.current_ua, NEW.result, NEW.stand_number)
                 THEN NEW.raw ELSE '' END);
    END IF;
    UPDATE stendzorva.journals SET next_offset = greatest(next_offset, NEW.line_offset + NEW.line_length),
        lines = lines + 1, refused = refused + (NEW.refused IS TRUE)::integer
        WHERE seq = s;
    RETURN NEW;
END $$;
CREATE TRIGGER journal_lines_insert INSTEAD OF INSERT ON stendzorva.journal_lines
    FOR EACH ROW EXECUTE FUNCTION stendzorva.journal_lines_insert();
DO $$
DECLARE
    g record;
BEGIN
    FOR g IN SELECT * FROM journal_lines_grants LOOP
        EXECUTE format('GRANT %s ON stendzorva.journal_lines, stendzorva.journal_entries, stendzorva.journal_refused, '
                       'stendzorva.journal_words TO %s', g.privilege_type, g.grantee);
        IF g.privilege_type = 'INSERT' THEN
            EXECUTE format('GRANT UPDATE (next_offset, lines, refused) ON stendzorva.journals TO %s', g.grantee);
            EXECUTE format('GRANT EXECUTE ON FUNCTION stendzorva.journal_month(timestamp), '
                           'stendzorva.journal_word(text) TO %s', g.grantee);
        END IF;
    END LOOP;
END $$;
-- What each stand's shipper has still to send, with its live row: NULL from
-- older programs and for a file the stand does not ship.
ALTER TABLE stendzorva.stands
    ADD COLUMN IF NOT EXISTS backlog_lines   bigint,
    ADD COLUMN IF NOT EXISTS backlog_runs    bigint,
    ADD COLUMN IF NOT EXISTS backlog_service bigint;
)sql",
    // The figures kept as the lines come, for db stats and the page over long
    // periods: the lines' counts per stand and hour (journal_hours; undated
    // lines, refused ones, under a NULL hour, counted in every period as db
    // stats counts them), and each passed serial's last pass, per stand and
    // over all stands ("infinity" for an undated one). Statement triggers on
    // journal_entries and journal_refused write them in the inserting
    // transaction, so exactly once with the lines whatever a shipper retries;
    // rows are upserted in key order so two stands' batches lock shared
    // serials in the same order. Made from the lines already there, once: on
    // a large record this step takes as long as reading every line, so an
    // administrator runs it ("db init"), as a stand's role cannot.
    R"sql(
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
-- The figures of the lines a statement added, as journal_lines shows them
-- (journal_entries holds words as ids); one statement for both tables, the
-- transition table read directly.
CREATE OR REPLACE FUNCTION stendzorva.journal_figures_add() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
DECLARE
    added text := CASE TG_TABLE_NAME
        WHEN 'journal_entries' THEN
            'SELECT j.stand_name, n.event_time, n.serial, a.word AS action, r.word AS result, false AS refused
             FROM new_lines n JOIN stendzorva.journals j ON j.seq = n.journal_seq
             LEFT JOIN stendzorva.journal_words a ON a.id = n.action
             LEFT JOIN stendzorva.journal_words r ON r.id = n.result'
        ELSE
            'SELECT j.stand_name, n.event_time, n.serial, n.action, n.result, n.refused
             FROM new_lines n JOIN stendzorva.journals j ON j.seq = n.journal_seq' END;
BEGIN
    EXECUTE 'WITH added AS MATERIALIZED (' || added || '),
    hours AS (
        INSERT INTO stendzorva.journal_hours AS h
        SELECT stand_name, date_trunc(''hour'', event_time), count(*),
               count(*) FILTER (WHERE action = ''Программирование'' AND result = ''OK''),
               count(*) FILTER (WHERE action = ''Повтор програм.'' AND result = ''OK''),
               count(*) FILTER (WHERE action = ''Программирование'' AND result LIKE ''Ошибка%''),
               count(*) FILTER (WHERE action = ''Тестирование'' AND result = ''OK''),
               count(*) FILTER (WHERE refused)
        FROM added GROUP BY 1, 2 ORDER BY 1, 2
        ON CONFLICT (stand_name, hour) DO UPDATE SET lines = h.lines + excluded.lines,
            programmed = h.programmed + excluded.programmed, reprogrammed = h.reprogrammed + excluded.reprogrammed,
            failed = h.failed + excluded.failed, passed = h.passed + excluded.passed,
            refused = h.refused + excluded.refused
        RETURNING 1),
    passed AS (
        INSERT INTO stendzorva.journal_passed AS p
        SELECT stand_name, serial, max(coalesce(event_time, ''infinity'')) FROM added
        WHERE action = ''Тестирование'' AND result = ''OK'' AND serial IS NOT NULL GROUP BY 1, 2 ORDER BY 1, 2
        ON CONFLICT (stand_name, serial) DO UPDATE SET last_passed = greatest(p.last_passed, excluded.last_passed)
        RETURNING 1)
    INSERT INTO stendzorva.journal_passed_serials AS p
    SELECT serial, max(coalesce(event_time, ''infinity'')) FROM added
    WHERE action = ''Тестирование'' AND result = ''OK'' AND serial IS NOT NULL GROUP BY 1 ORDER BY 1
    ON CONFLICT (serial) DO UPDATE SET last_passed = greatest(p.last_passed, excluded.last_passed)';
    RETURN NULL;
END $$;
DROP FUNCTION IF EXISTS stendzorva.journal_figures_add_rows(jsonb);
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'journal_figures') THEN
        LOCK TABLE stendzorva.journal_entries, stendzorva.journal_refused IN SHARE MODE;
        CREATE TRIGGER journal_figures AFTER INSERT ON stendzorva.journal_entries
            REFERENCING NEW TABLE AS new_lines FOR EACH STATEMENT EXECUTE FUNCTION stendzorva.journal_figures_add();
        CREATE TRIGGER journal_figures AFTER INSERT ON stendzorva.journal_refused
            REFERENCING NEW TABLE AS new_lines FOR EACH STATEMENT EXECUTE FUNCTION stendzorva.journal_figures_add();
        TRUNCATE stendzorva.journal_hours, stendzorva.journal_passed, stendzorva.journal_passed_serials;
        -- Tens of millions of serials to group: in memory rather than in
        -- batches on disk, for this transaction only.
        PERFORM set_config('work_mem', '256MB', true);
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
-- Every question of a period asks started_local; this one only cost each
-- run's row 40 bytes.
DROP INDEX IF EXISTS stendzorva.test_runs_started;
-- Whoever reads the lines reads their figures.
DO $$
DECLARE
    g record;
BEGIN
    FOR g IN SELECT DISTINCT grantee FROM information_schema.role_table_grants
             WHERE table_schema = 'stendzorva' AND table_name = 'journal_entries' AND privilege_type = 'SELECT'
               AND grantee <> current_user LOOP
        EXECUTE format('GRANT SELECT ON stendzorva.journal_hours, stendzorva.journal_passed, '
                       'stendzorva.journal_passed_serials TO %I', g.grantee);
    END LOOP;
END $$;
)sql",
    // What each stand did over time and the labels it printed, shipped from
    // its "StendZorva.states" as the runs are. A state holds until the
    // stand's next one (StandStateQueries). at_local is the wall clock the
    // line shows, for periods of the stand's own clock. Whoever ships runs
    // ships these; whoever reads the lines reads them.
    R"sql(
CREATE TABLE stendzorva.event_files (
    stand_name    text NOT NULL,
    file_id       text NOT NULL,
    host          text NOT NULL,
    seq           bigserial,
    first_shipped timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (stand_name, file_id)
);
CREATE TABLE stendzorva.stand_events (
    stand_name  text NOT NULL,
    file_id     text NOT NULL,
    line_offset bigint NOT NULL,
    line_length integer NOT NULL,
    host        text NOT NULL,
    at          timestamptz,
    kind        text,
    state       text,
    detail      text,
    serial      text,
    label_ok    boolean,
    line        text NOT NULL,
    refused     boolean NOT NULL DEFAULT false,
    refusal     text,
    PRIMARY KEY (stand_name, file_id, line_offset)
);
CREATE OR REPLACE FUNCTION stendzorva.stand_event_offset(line text) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN (SELECT CASE o WHEN 'Z' THEN 0
                   ELSE (CASE left(o, 1) WHEN '-' THEN -1 ELSE 1 END)
                        * (substr(o, 2, 2)::integer * 60 + substr(o, 5, 2)::integer) END
            FROM substring(line FROM '"at"\s*:\s*"[0-9T:.-]+([+-][0-9]{2}:[0-9]{2}|Z)"') AS o);
ALTER TABLE stendzorva.stand_events ADD COLUMN at_local timestamp
    GENERATED ALWAYS AS ((at AT TIME ZONE 'UTC') + make_interval(mins => stendzorva.stand_event_offset(line))) STORED;
CREATE INDEX stand_events_states ON stendzorva.stand_events (stand_name, at_local)
    INCLUDE (state, detail, at) WHERE kind = 'state';
CREATE INDEX stand_events_labels ON stendzorva.stand_events (serial) WHERE kind = 'label';
DO $$
DECLARE
    g record;
BEGIN
    FOR g IN SELECT DISTINCT grantee FROM information_schema.role_table_grants
             WHERE table_schema = 'stendzorva' AND table_name = 'test_runs' AND privilege_type = 'INSERT'
               AND grantee <> current_user LOOP
        EXECUTE format('GRANT SELECT, INSERT ON stendzorva.event_files, stendzorva.stand_events TO %I', g.grantee);
        EXECUTE format('GRANT USAGE ON SEQUENCE stendzorva.event_files_seq_seq TO %I', g.grantee);
    END LOOP;
    FOR g IN SELECT DISTINCT grantee FROM information_schema.role_table_grants
             WHERE table_schema = 'stendzorva' AND table_name = 'journal_entries' AND privilege_type = 'SELECT'
               AND grantee <> current_user LOOP
        EXECUTE format('GRANT SELECT ON stendzorva.event_files, stendzorva.stand_events TO %I', g.grantee);
    END LOOP;
END $$;
)sql",
    // The passed runs' stage times kept as the runs come: per clock hour and
    // per day of the stand's clock, how many runs spent how many ms in each
    // stage. A median is then a walk over a few thousand durations, not a
    // parse of every run's line; the hours serve a shift, the days a month.
    // The fill reads every run once, under a SHARE lock, so an administrator
    // runs it as the journal's kept figures.
    R"sql(
LOCK TABLE stendzorva.test_runs IN SHARE MODE;
CREATE TABLE IF NOT EXISTS stendzorva.stage_hours (
    hour  timestamp NOT NULL,
    stage integer NOT NULL,
    ms    bigint NOT NULL,
    runs  bigint NOT NULL,
    PRIMARY KEY (hour, stage, ms)
);
CREATE TABLE IF NOT EXISTS stendzorva.stage_days (
    day   date NOT NULL,
    stage integer NOT NULL,
    ms    bigint NOT NULL,
    runs  bigint NOT NULL,
    PRIMARY KEY (day, stage, ms)
);
-- Each stage's time in one run: until the next stage seen, the last until
-- the run's end, a stage's first showing only; elements that are not
-- [number, number, ...] are passed over, and a hostile line's huge time
-- stays a number.
CREATE OR REPLACE FUNCTION stendzorva.run_stage_times(j jsonb, total_ms numeric) RETURNS TABLE (stage integer, ms bigint)
    LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT d.stage::integer, round(least(d.ms, 1e15))::bigint FROM (
        SELECT e.stage, greatest(coalesce(lead(e.at_ms) OVER (ORDER BY e.ord), total_ms) - e.at_ms, 0) AS ms,
               row_number() OVER (PARTITION BY e.stage ORDER BY e.ord) AS nth
        FROM (SELECT s.ord, (s.e ->> 0)::numeric AS stage, (s.e ->> 1)::numeric AS at_ms
              FROM jsonb_array_elements(CASE WHEN jsonb_typeof(j -> 'stages') = 'array'
                                        THEN j -> 'stages' ELSE '[]'::jsonb END) WITH ORDINALITY AS s(e, ord)
              WHERE jsonb_typeof(s.e -> 0) = 'number' AND jsonb_typeof(s.e -> 1) = 'number') e) d
    WHERE d.nth = 1 AND d.stage BETWEEN 0 AND 255 AND d.stage = trunc(d.stage) AND d.ms IS NOT NULL
$$;
CREATE OR REPLACE FUNCTION stendzorva.stage_times_add() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
    WITH t AS MATERIALIZED (
        SELECT r.started_local AS at, s.stage, s.ms FROM new_runs r,
            stendzorva.run_stage_times(stendzorva.test_run_json(r.line),
                                       extract(epoch FROM r.ended - r.started) * 1000) s
        WHERE NOT r.refused AND r.outcome = 'passed' AND r.started_local IS NOT NULL),
    hours AS (
        INSERT INTO stendzorva.stage_hours AS h
        SELECT date_trunc('hour', at), stage, ms, count(*) FROM t GROUP BY 1, 2, 3 ORDER BY 1, 2, 3
        ON CONFLICT (hour, stage, ms) DO UPDATE SET runs = h.runs + excluded.runs
        RETURNING 1)
    INSERT INTO stendzorva.stage_days AS d
    SELECT at::date, stage, ms, count(*) FROM t GROUP BY 1, 2, 3 ORDER BY 1, 2, 3
    ON CONFLICT (day, stage, ms) DO UPDATE SET runs = d.runs + excluded.runs;
    RETURN NULL;
END $$;
DROP TRIGGER IF EXISTS stage_times ON stendzorva.test_runs;
CREATE TRIGGER stage_times AFTER INSERT ON stendzorva.test_runs
    REFERENCING NEW TABLE AS new_runs FOR EACH STATEMENT EXECUTE FUNCTION stendzorva.stage_times_add();
TRUNCATE stendzorva.stage_hours, stendzorva.stage_days;
SET LOCAL work_mem = '256MB';
CREATE TEMPORARY TABLE stage_times_fill ON COMMIT DROP AS
    SELECT r.started_local AS at, s.stage, s.ms FROM stendzorva.test_runs r,
        stendzorva.run_stage_times(stendzorva.test_run_json(r.line), extract(epoch FROM r.ended - r.started) * 1000) s
    WHERE NOT r.refused AND r.outcome = 'passed' AND r.started_local IS NOT NULL;
INSERT INTO stendzorva.stage_hours SELECT date_trunc('hour', at), stage, ms, count(*) FROM stage_times_fill GROUP BY 1, 2, 3;
INSERT INTO stendzorva.stage_days SELECT at::date, stage, ms, count(*) FROM stage_times_fill GROUP BY 1, 2, 3;
DROP TABLE stage_times_fill;
DO $$
DECLARE
    g record;
BEGIN
    FOR g IN SELECT DISTINCT grantee FROM information_schema.role_table_grants
             WHERE table_schema = 'stendzorva' AND table_name = 'test_runs' AND privilege_type = 'SELECT'
               AND grantee <> current_user LOOP
        EXECUTE format('GRANT SELECT ON stendzorva.stage_hours, stendzorva.stage_days TO %I', g.grantee);
    END LOOP;
END $$;
)sql",
};
// Counted from kSteps itself, so appending a script grows it. It sizes kStepDone and is checked
// against kRecordSchemaVersion just below.
constexpr int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);
// A step that cannot simply be run again over what it made says here
// whether it is there already (its version row gone by hand): it is then
// only counted.
const char* const kStepDone[kStepCount] = {
    nullptr, nullptr, nullptr, nullptr, "SELECT to_regclass('stendzorva.journal_entries') IS NOT NULL", nullptr,
    "SELECT to_regclass('stendzorva.stand_events') IS NOT NULL",
    // The trigger goes with test_runs when someone drops that by hand.
    "SELECT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'stage_times' "
    "AND tgrelid = to_regclass('stendzorva.test_runs'))"};
// Ties the version the program calls current to the scripts it holds: a new entry in kSteps
// without the version raised, or the reverse, stops the build. kStepDone is sized by kStepCount,
// so any entry left out of its list is nullptr, and that step is then run rather than checked.
static_assert(kStepCount == kRecordSchemaVersion);

// Any constant that no other advisory lock of the database uses.
const char* const kSchemaLock = "SELECT pg_advisory_xact_lock(7305729145)";

// Writes the text only when the caller gave somewhere to put it. Every function here takes error
// as optional, and a nullptr means the caller wants the outcome alone.
void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

}  // namespace

// Reads the version without changing anything. It returns 0 when nothing is there yet, the highest
// counted step otherwise, and -1 with the server's message in *error on any other failure. Stands'
// and viewers' roles can call it, since both grant functions give SELECT on schema_version.
int recordSchemaVersion(PgConnection& db, std::string* error)
{
    // Takes max() over every step's row: ensureRecordSchema inserts one row per step, so after all
    // eight steps the rows hold 1 to 8 and this gives 8. On an existing but empty table max() is
    // NULL, which is read below as 0.
    PgResult r = db.exec("SELECT max(version) FROM stendzorva.schema_version");
    // The answer arrives as text, and atoi turns it back into the number.
    if (r.ok)
        return r.isNull(0, 0) ? 0 : std::atoi(r.text(0, 0).c_str());
    // No schema or no table yet: version 0.
    if (r.sqlState == "42P01" || r.sqlState == "3F000")
        return 0;
    // Any other failure, such as a lost connection or no right to read the table, is not taken as
    // version 0. A schema that merely cannot be read is never treated as absent.
    setError(error, r.error);
    // -1 is the only negative result, and ensureRecordSchema reads it as failure.
    return -1;
}

// Brings the schema up to version upTo and returns true once it is there. Otherwise it returns
// false with "schema upgrade: " and the server's message in *error. stepTimeoutMs bounds the
// statements of the upgrade transaction, the steps included. All the steps of one call share one
// transaction, so a failure in any of them leaves the schema at the version it had before the
// call, never part way.
bool ensureRecordSchema(PgConnection& db, std::string* error, int upTo, int stepTimeoutMs)
{
    // An upTo outside the known steps is brought into range: 0 or a negative value becomes 1, and
    // 100 becomes kRecordSchemaVersion. A caller wanting every step may therefore pass any large
    // number.
    upTo = std::clamp(upTo, 1, kRecordSchemaVersion);
    // A first look without a transaction or the lock. A schema already at upTo costs one query and
    // nothing is written, so a role that may not create tables can still start against an
    // up-to-date schema.
    int version = recordSchemaVersion(db, error);
    // recordSchemaVersion has already put the reason in *error.
    if (version < 0)
        return false;
    // Returning before BEGIN keeps the common start-up case, a current schema, free of locks. Many
    // stands connecting at once then do not queue on the advisory lock.
    if (version >= upTo)
        return true;
    // Every failure after BEGIN goes through here. It records the message and rolls back, so the
    // lock and any half-made objects go with the transaction. No ROLLBACK is sent over a dropped
    // connection, because the server ends that transaction itself.
    auto failed = [&](const PgResult& r) {
        setError(error, "schema upgrade: " + r.error);
        if (db.connected())
            db.exec("ROLLBACK");
        return false;
    };
    // Everything from here to COMMIT is one transaction: the time-out setting, the advisory lock,
    // every step's script and every version row.
    PgResult r = db.exec("BEGIN");
    if (!r.ok)
        return failed(r);
    // The server's time-out of the connection (a question's) must not cut a
    // step short that the caller gave longer.
    if (!(r = db.exec("SELECT set_config('statement_timeout', $1, true)", {std::to_string(stepTimeoutMs)})).ok)
        return failed(r);
    // The lock is transaction-scoped and released by COMMIT or ROLLBACK. A second program
    // upgrading the same database waits here until the first has finished, then sees the version
    // rows it wrote.
    if (!(r = db.exec(kSchemaLock)).ok)
        return failed(r);
    // Both the schema and the version table are made only if absent. On a fresh database
    // recordSchemaVersion found neither (42P01 or 3F000), and the version table must exist before
    // the first step can be counted.
    if (!(r = db.exec("CREATE SCHEMA IF NOT EXISTS stendzorva")).ok)
        return failed(r);
    // upgraded records when each step was counted; only version is ever read back.
    if (!(r = db.exec("CREATE TABLE IF NOT EXISTS stendzorva.schema_version ("
                      "version integer NOT NULL, upgraded timestamptz NOT NULL DEFAULT now())"))
             .ok)
        return failed(r);
    // Another stand may have upgraded while this one waited for the lock.
    if (!(r = db.exec("SELECT coalesce(max(version), 0) FROM stendzorva.schema_version")).ok)
        return failed(r);
    // The version read under the lock replaces the unlocked one. If another program finished steps
    // meanwhile, the loop starts after them. If that program already reached upTo, no step runs
    // and COMMIT ends an empty transaction.
    version = std::atoi(r.text(0, 0).c_str());
    // step is the zero-based index of the script that brings version step to step + 1. For
    // example, from version 3 with upTo 5 it runs kSteps[3] and kSteps[4] and records versions 4
    // and 5.
    for (int step = version; step < upTo; ++step) {
        // done means the step's objects were found already in place, so its script is skipped but
        // the step is still counted.
        bool done = false;
        // Only the entries for kSteps[4], kSteps[6] and kSteps[7] hold a check; every other step
        // runs as it stands. kSteps[3] and kSteps[5] guard themselves with IF NOT EXISTS and their
        // own trigger test.
        if (kStepDone[step]) {
            // A check that fails is a failure of the whole upgrade, not a reason to run the step
            // blind.
            if (!(r = db.exec(kStepDone[step])).ok)
                return failed(r);
            // PostgreSQL sends a boolean as "t" or "f". Any other answer, NULL included, counts as
            // not done, and the step runs.
            done = r.text(0, 0) == "t";
        }
        // The script holds many statements: tables, functions, triggers and fills from rows
        // already there. Steps that refill from every line or run can take long, which is why the
        // caller's stepTimeoutMs goes with this call as well.
        if (!done && !(r = db.exec(kSteps[step], {}, stepTimeoutMs)).ok)
            return failed(r);
        // A version row is written for every step, skipped ones included, so max(version) rises by
        // one per step. A failure later in the loop still rolls all of them back with the scripts.
        if (!(r = db.exec("INSERT INTO stendzorva.schema_version (version) VALUES ($1)", {std::to_string(step + 1)})).ok)
            return failed(r);
    }
    // Only a successful COMMIT makes the new objects and their version rows visible to other
    // sessions and releases the advisory lock.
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
    // An empty answer counts as failure too, since the quoted name is read from row 0.
    if (!q.ok || q.empty()) {
        setError(error, q.error);
        return false;
    }
    // This is the role's name as quote_ident returns it. A plain lower-case name such as viewer
    // comes back unchanged, while one with a space or capitals comes back in double quotes: Stand
    // 2 becomes "Stand 2".
    const std::string r = q.text(0, 0);
    // Statements run in the order given, and the first that fails stops the rest. Grants already
    // made before it are not withdrawn here.
    for (const char* statement : statements) {
        // A copy of the statement, since the role's name is spliced into it.
        std::string sql = statement;
        // Only the first "%" is replaced. Every statement passed in by both grant functions holds
        // exactly one, at the place where the role goes.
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

// Gives a stand's role what its shipper needs: reading and adding its journal, runs, service log
// and events, and reading and updating its live row in stands. The list names tables up to
// event_files, made by kSteps[6], so it must follow ensureRecordSchema to at least version 7.
// Otherwise the first missing table fails its grant and stops the list there. The kept figures and
// stage times get no grant, because the SECURITY DEFINER triggers that write them run as the
// schema's owner.
bool grantStandRole(PgConnection& db, const std::string& role, std::string* error)
{
    // USAGE on each *_seq_seq sequence is what the bigserial seq default needs when the role adds
    // a new journal, test, service or event file row. journal_words gets SELECT only, because new
    // words are added through journal_word(), which runs as the owner. journal_word() and
    // journal_month() were revoked from PUBLIC by kSteps[4], hence the explicit EXECUTE. INSERT on
    // the journal_lines view keeps older shippers working through its INSTEAD OF trigger.
    return grantRole(db, role,
                     {"GRANT USAGE ON SCHEMA stendzorva TO %",
                      "GRANT SELECT ON stendzorva.schema_version TO %",
                      "GRANT SELECT, INSERT ON stendzorva.journals, stendzorva.journal_lines TO %",
                      "GRANT USAGE ON SEQUENCE stendzorva.journals_seq_seq TO %",
                      // The journal's counters, kept by the shipper with its lines.
                      "GRANT UPDATE (next_offset, lines, refused) ON stendzorva.journals TO %",
                      "GRANT SELECT, INSERT ON stendzorva.journal_entries, stendzorva.journal_refused TO %",
                      "GRANT SELECT ON stendzorva.journal_words TO %",
                      "GRANT EXECUTE ON FUNCTION stendzorva.journal_month(timestamp), stendzorva.journal_word(text) "
                      "TO %",
                      "GRANT SELECT, INSERT ON stendzorva.test_files, stendzorva.test_runs TO %",
                      "GRANT USAGE ON SEQUENCE stendzorva.test_files_seq_seq TO %",
                      "GRANT SELECT, INSERT ON stendzorva.service_files, stendzorva.service_log TO %",
                      "GRANT USAGE ON SEQUENCE stendzorva.service_files_seq_seq TO %",
                      "GRANT SELECT, INSERT ON stendzorva.event_files, stendzorva.stand_events TO %",
                      "GRANT USAGE ON SEQUENCE stendzorva.event_files_seq_seq TO %",
                      "GRANT SELECT, INSERT, UPDATE ON stendzorva.stands TO %"},
                     error);
}

// Gives a reading role SELECT on the record and nothing that writes: no sequence, function or
// UPDATE rights. The named list covers the live rows, the files, the runs, the service log and the
// journal's tables. The last statement then adds every table and view the schema holds at this
// moment, which takes in the kept figures, stage times and events.
bool grantViewerRole(PgConnection& db, const std::string& role, std::string* error)
{
    // ALL TABLES IN SCHEMA reaches views too, but only objects present now. Tables made by later
    // steps reach this role through those steps' own DO blocks, which copy SELECT to every grantee
    // that can read journal_entries or test_runs.
    return grantRole(db, role,
                     {"GRANT USAGE ON SCHEMA stendzorva TO %",
                      "GRANT SELECT ON stendzorva.schema_version, stendzorva.journals, stendzorva.journal_lines, "
                      "stendzorva.stands, stendzorva.test_files, stendzorva.test_runs, stendzorva.service_files, "
                      "stendzorva.service_log, stendzorva.journal_entries, stendzorva.journal_refused, "
                      "stendzorva.journal_words TO %",
                      // And whatever else the schema holds now (db stats' kept figures).
                      "GRANT SELECT ON ALL TABLES IN SCHEMA stendzorva TO %"},
                     error);
}
