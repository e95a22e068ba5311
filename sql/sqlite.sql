-- Tables of the archive in a SQLite database. The tools only insert into them.
-- refs and fastpagesofst hold JSON arrays (json_array), readable with json_each.

CREATE TABLE kr_mainindex_def (
    systemid  TEXT NOT NULL,
    indexdate TEXT NOT NULL
);
-- A day's judgement (--skip-loaded, --check, --replace) looks its date up here.
CREATE INDEX kr_mainindex_def_indexdate ON kr_mainindex_def (indexdate, systemid);

CREATE TABLE kr_mainindex (
    indexdate     TEXT    NOT NULL,
    pages         INTEGER NOT NULL,
    volume        INTEGER NOT NULL,
    fileno        INTEGER NOT NULL,
    ofst          INTEGER NOT NULL,
    lastofst      INTEGER NOT NULL,
    reclen        INTEGER NOT NULL,
    refs          TEXT    NOT NULL,
    fastpages     TEXT    NOT NULL DEFAULT 'FALSE',
    fastpagesofst TEXT
);
CREATE INDEX kr_mainindex_indexdate ON kr_mainindex (indexdate);

CREATE TABLE qel_user (
    username     TEXT PRIMARY KEY,
    userpassword TEXT NOT NULL,
    realname     TEXT NOT NULL
);
