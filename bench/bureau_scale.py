#!/usr/bin/env python3
"""A bureau's batch against the tools a database comes with, side by side in
one run, each figure the median of a few whole runs of a program, with its
wall time and its peak memory (the largest resident set, from the kernel's
own account of the finished process):

  check   ktic issue's check of every record before the first card (read,
          checked against the template, the journal made, the run
          prepared; two readers that are not there end it just before the
          first card) against sqlite3 .import of the same CSV file into a
          keyed table;
  import  ktic db import against psql's \\copy of the same file into a table
          with the same key and index, on a PostgreSQL server of the bench's
          own (skipped without initdb);
  journal ktic journal's summary and --csv export of a journal of as many
          attempts against sqlite3's GROUP BY and the same join;
  station a station's start on a shared batch of as many records in
          PostgreSQL (the batch read and checked, the lease taken, the run
          prepared; two readers that are not there end it) against psql's
          \copy of the records' table out of the same database.

Usage: bench/bureau_scale.py BUILD [--before KTIC] [--records N] [--attempts N]
  [--runs N] [--only check,import,journal,station]
--before names another ktic to measure in the same run (the figures of
today's tool against those of an older one). The files go to KTIC_BENCH_DIR,
else /var/tmp (a disk, not memory).
"""
import argparse
import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TEMPLATE = (
    "swr_24c02(icdev,0x00,0,*);\n{${number:bcd:8}};\n\n"
    "swr_24c02(icdev,0x10,0,*);\n{${name:utf8:13:pad=0x20},${expiry:date:yymmdd:bcd},${@serial:bin:4}};\n"
)


def write_records(path, n):
    # 42 bytes a row: a 16-digit number, a name, a date.
    with open(path, "w") as f:
        f.write("number,name,expiry\n")
        for i in range(1, n + 1):
            f.write("%d,holder%07d,2029-12-31\n" % (6222020000000000 + i, i))


def run_once(argv, env=None, stdout=subprocess.DEVNULL, before=None):
    """Wall seconds and peak resident MB of one whole run; its exit status."""
    if before:
        before()
    t0 = time.monotonic()
    p = subprocess.Popen(argv, stdout=stdout, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    return wall, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status)


def measure(label, argv, runs, env=None, before=None, want=None):
    walls, peaks = [], []
    for _ in range(runs):
        wall, peak, code = run_once(argv, env=env, before=before)
        if want is not None and code != want:
            print("  %-44s exit %d (wanted %d): %s" % (label, code, want, " ".join(argv)), file=sys.stderr)
        walls.append(wall)
        peaks.append(peak)
    return statistics.median(walls), max(peaks)


def row(label, figure, peer=None):
    wall, peak = figure
    line = "  %-44s %8.2f s %8.1f MB" % (label, wall, peak)
    if peer:
        line += "   %5.2fx the time, %6.1fx the memory of the peer" % (wall / peer[0], peak / max(peer[1], 0.1))
    print(line, flush=True)


class PgServer:
    """A PostgreSQL server in a scratch folder, reached by its socket there."""

    def __init__(self, base):
        self.dir = tempfile.mkdtemp(prefix="ktic-bureau-pg-", dir=base)
        bindir = ""
        for cand in sorted(os.listdir("/usr/lib/postgresql"), reverse=True) if os.path.isdir("/usr/lib/postgresql") else []:
            bindir = "/usr/lib/postgresql/%s/bin/" % cand
            break
        self.initdb = shutil.which("initdb") or bindir + "initdb"
        self.pg_ctl = shutil.which("pg_ctl") or bindir + "pg_ctl"
        self.ok = os.path.exists(self.initdb)
        self.runs_as = []
        if self.ok and os.geteuid() == 0:
            # The server does not run as root: as nobody, in a folder it owns.
            self.runs_as = ["runuser", "-u", "nobody", "--"]
            os.chmod(self.dir, 0o777)
        if self.ok:
            data = self.dir + "/data"
            subprocess.run(self.runs_as + [self.initdb, "-D", data, "-A", "trust", "-U", "bench"],
                           check=True, stdout=subprocess.DEVNULL)
            subprocess.run(self.runs_as + [self.pg_ctl, "-D", data, "-w", "-l", self.dir + "/log", "-o",
                                           "-k %s -c listen_addresses=''" % self.dir, "start"],
                           check=True, stdout=subprocess.DEVNULL)
        self.databases = 0

    def new_database(self):
        self.databases += 1
        name = "b%d" % self.databases
        subprocess.run(["psql", "-h", self.dir, "-U", "bench", "-d", "postgres", "-qc", "CREATE DATABASE " + name],
                       check=True, stdout=subprocess.DEVNULL)
        return name

    def conninfo(self, name):
        return "host=%s user=bench dbname=%s" % (self.dir, name)

    def stop(self):
        if self.ok:
            subprocess.run(self.runs_as + [self.pg_ctl, "-D", self.dir + "/data", "-m", "fast", "stop"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--before")
    ap.add_argument("--records", type=int, default=1000000)
    ap.add_argument("--attempts", type=int, default=100000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", default="check,import,journal,station")
    a = ap.parse_args()
    tools = [("ktic", os.path.join(a.build, "tools/ktic/ktic"))]
    if a.before:
        tools.append(("ktic before", a.before))
    only = a.only.split(",")
    base = os.environ.get("KTIC_BENCH_DIR") or "/var/tmp"
    work = tempfile.mkdtemp(prefix="ktic-bureau-", dir=base)
    os.chmod(work, 0o777)
    try:
        with open(work + "/card.dst", "w") as f:
            f.write(TEMPLATE)
        if "check" in only:
            check(a, tools, work)
        if "import" in only:
            import_batch(a, tools, work, base)
        if "journal" in only:
            journal(a, tools, work)
        if "station" in only:
            station(a, tools, work, base)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def issue_check(ktic, work, csv, more=()):
    # Two readers that are not there: the run checks every record, makes
    # and prepares the journal, then finds it has no reader (exit 5).
    return [ktic, "--device", work + "/none0", "--device", work + "/none1", "issue", work + "/card.dst",
            "--records", csv, "--feeder"] + list(more)


@contextlib.contextmanager
def pg_server(base, what):
    """A server of the bench's own for the section named what; None (and a
    line saying so) when there is no initdb."""
    server = PgServer(base)
    try:
        if not server.ok:
            print("%s: skipped (no initdb)" % what)
        yield server if server.ok else None
    finally:
        server.stop()


def station(a, tools, work, base):
    with pg_server(base, "station") as server:
        if not server:
            return
        csv = work + "/station.csv"
        write_records(csv, a.records)
        db = server.new_database()
        ktic = tools[0][1]
        subprocess.run([ktic, "db", "init", server.conninfo(db)], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([ktic, "db", "import", server.conninfo(db), csv], check=True, stdout=subprocess.DEVNULL)
        os.remove(csv)
        print("a station's start on a shared batch of %d records" % a.records)
        peer = measure("psql \\copy out", ["psql", "-h", server.dir, "-U", "bench", "-d", db, "-qc",
                                          "\\copy ktic_records(key, fields) TO '/dev/null'"], a.runs)
        row("psql \\copy of the records out", peer)
        for name, ktic in tools:
            row(name + ", station start", measure(name, issue_check(ktic, work, server.conninfo(db),
                                                                    ["--station", "bench"]), a.runs, want=5), peer)


def check(a, tools, work):
    csv = work + "/records.csv"
    write_records(csv, a.records)
    print("check of %d records before the first card (%d MB of CSV)" % (a.records, os.path.getsize(csv) >> 20))
    journal_file = work + "/records.journal"

    def fresh():
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(journal_file + suffix):
                os.remove(journal_file + suffix)

    db = work + "/peer.db"

    def no_db():
        if os.path.exists(db):
            os.remove(db)

    peer = measure("sqlite3 .import into a keyed table",
                   ["sqlite3", db, "CREATE TABLE r(number TEXT PRIMARY KEY, name TEXT, expiry TEXT)", ".mode csv",
                    ".import --skip 1 %s r" % csv], a.runs, before=no_db)
    row("sqlite3 .import into a keyed table", peer)
    for name, ktic in tools:
        row(name + ", a new journal", measure(name, issue_check(ktic, work, csv), a.runs, before=fresh, want=5), peer)
        row(name + ", its journal there already", measure(name, issue_check(ktic, work, csv), a.runs, want=5), peer)
    fresh()


def import_batch(a, tools, work, base):
    with pg_server(base, "import") as server:
        if not server:
            return
        for n in sorted({min(100000, a.records), a.records}):
            csv = work + "/import%d.csv" % n
            write_records(csv, n)
            print("db import of %d records" % n)
            names = []

            def peer_db():
                name = server.new_database()
                names.append(name)
                subprocess.run(["psql", "-h", server.dir, "-U", "bench", "-d", name, "-qc",
                                "CREATE TABLE peer(pos bigserial PRIMARY KEY, number text NOT NULL UNIQUE, name text,"
                                " expiry text, state text NOT NULL DEFAULT 'pending');"
                                " CREATE INDEX ON peer(pos) WHERE state = 'pending'"],
                               check=True, stdout=subprocess.DEVNULL)

            def copy_argv():
                return ["psql", "-h", server.dir, "-U", "bench", "-d", "b%d" % (server.databases + 1), "-qc",
                        "\\copy peer(number, name, expiry) FROM '%s' CSV HEADER" % csv]

            walls, peaks = [], []
            for _ in range(a.runs):
                argv = copy_argv()
                peer_db()
                wall, peak, _ = run_once(argv)
                walls.append(wall)
                peaks.append(peak)
            peer = (statistics.median(walls), max(peaks))
            row("psql \\copy, the same key and index", peer)
            for name, ktic in tools:
                walls, peaks = [], []
                for _ in range(a.runs):
                    db = server.new_database()
                    subprocess.run([ktic, "db", "init", server.conninfo(db)], check=True, stdout=subprocess.DEVNULL)
                    wall, peak, code = run_once([ktic, "db", "import", server.conninfo(db), csv])
                    if code != 0:
                        print("  %s db import: exit %d" % (name, code), file=sys.stderr)
                    walls.append(wall)
                    peaks.append(peak)
                row(name + " db import", (statistics.median(walls), max(peaks)), peer)
            os.remove(csv)


def journal(a, tools, work):
    n = a.attempts
    csv = work + "/attempts.csv"
    write_records(csv, n)
    path = work + "/attempts.journal"
    # The journal as a run makes it, then an issued attempt a record.
    subprocess.run(issue_check(tools[0][1], work, csv), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["sqlite3", path,
                    "INSERT INTO attempts(record_key, device, reader_snr, serial, started, ended, outcome, note,"
                    " written_sha256, plan) SELECT key, '/dev/ttyS' || (pos % 4), '0102030405060708', pos + 1,"
                    " '2026-12-14T08:00:00.000Z', '2026-12-14T08:00:01.000Z', 'issued', '', hex(randomblob(32)),"
                    " randomblob(40) FROM records;"
                    " UPDATE meta SET value = (SELECT max(serial) + 1 FROM attempts) WHERE name = 'next_serial'"],
                   check=True)
    print("journal of %d attempts" % n)
    peer = measure("sqlite3 GROUP BY", ["sqlite3", path, "SELECT outcome, count(*) FROM attempts GROUP BY 1"], a.runs)
    row("sqlite3 GROUP BY", peer)
    for name, ktic in tools:
        row(name + " journal (the summary)", measure(name, [ktic, "journal", path], a.runs, want=0), peer)
    peer = measure("sqlite3 join export",
                   ["sqlite3", "-csv", path,
                    "SELECT r.key, a.id, a.serial, a.device, a.reader_snr, a.started, a.ended, a.outcome, a.statement,"
                    " a.code, a.note, a.written_sha256 FROM records r LEFT JOIN attempts a ON a.record_key = r.key"],
                   a.runs)
    row("sqlite3 join export", peer)
    for name, ktic in tools:
        row(name + " journal --csv", measure(name, [ktic, "journal", path, "--csv"], a.runs, want=0), peer)


if __name__ == "__main__":
    main()
