-- Tables of the archive on PostgreSQL. The tools only insert into them.

CREATE TABLE kr_mainindex_def (
    systemid  text NOT NULL,
    indexdate text NOT NULL
);
-- A day's judgement (--skip-loaded, --check, --replace) looks its date up here.
CREATE INDEX kr_mainindex_def_indexdate ON kr_mainindex_def (indexdate, systemid);

CREATE TABLE kr_mainindex (
    indexdate     text     NOT NULL,
    pages         integer  NOT NULL,
    volume        integer  NOT NULL,
    fileno        integer  NOT NULL,
    ofst          integer  NOT NULL,
    lastofst      integer  NOT NULL,
    reclen        integer  NOT NULL,
    refs          text[]   NOT NULL,
    fastpages     boolean  NOT NULL DEFAULT false,
    fastpagesofst integer[]
);
CREATE INDEX kr_mainindex_indexdate ON kr_mainindex (indexdate);

CREATE TABLE qel_user (
    username     text PRIMARY KEY,
    userpassword text NOT NULL,
    realname     text NOT NULL
);
