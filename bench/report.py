"""Turns the raw figures of one benchmark run (results.tsv) into the table
(printed and written as Markdown) and the chart of requests per second
against connection count (gnuplot, PNG).

results.tsv rows: measure, server, a, b, metric, value (tab-separated); a
figure measured in several rounds has one row per round and is reported as
the median of its rounds."""

import argparse
import collections
import os
import statistics
import subprocess

SIZES = ["1k", "16k", "256k"]
SIZE_NAMES = {"1k": "1 KB", "16k": "16 KB", "256k": "256 KB"}


def load(path):
    rows = collections.defaultdict(list)
    info = {}
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 6:
                continue
            measure, server, a, b, metric, value = parts
            if measure == "info":
                info[metric] = value
            else:
                rows[(measure, server, a, b, metric)].append(float(value))
    return rows, info


def med(rows, *key):
    values = rows.get(key)
    return statistics.median(values) if values else None


def fmt(v, digits=0):
    if v is None:
        return "–"
    return "{:,.{}f}".format(v, digits)


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "–"
    return "{:.2f}".format(a / b)


def verdict(ok):
    return "met" if ok else "**missed**"


def hit_table(rows, info):
    conns = sorted({int(k[3]) for k in rows if k[0] == "hit"})
    out = ["### 1. Hit path: cached files against nginx as a static server", "",
           "Median of %s rounds of %s s each (wrk); ratio = ours / nginx "
           "(requests per second: higher is better; p99: lower is better)." %
           (info.get("hit_rounds", "?"), info.get("hit_seconds", "?")), "",
           "| file | connections | req/s ours | req/s nginx | ratio | p99 ours (ms) | p99 nginx (ms) | ratio | target |",
           "|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    for size in SIZES:
        for c in conns:
            key = (size, str(c))
            r_o, r_n = med(rows, "hit", "ours", *key, "rps"), med(rows, "hit", "nginx", *key, "rps")
            p_o, p_n = med(rows, "hit", "ours", *key, "p99_ms"), med(rows, "hit", "nginx", *key, "p99_ms")
            target = ""
            if size in ("1k", "16k") and c == 64 and None not in (r_o, r_n, p_o, p_n):
                target = "req/s " + verdict(r_o >= r_n) + ", p99 " + verdict(p_o <= p_n)
            out.append("| %s | %d | %s | %s | %s | %s | %s | %s | %s |" % (
                SIZE_NAMES[size], c, fmt(r_o), fmt(r_n), ratio(r_o, r_n), fmt(p_o, 2), fmt(p_n, 2),
                ratio(p_o, p_n), target))
    return out


def miss_table(rows, info):
    out = ["### 2. Miss coalescing: 50 simultaneous requests for one absent file", "",
           "Upstream answers after %s ms; nginx is a caching proxy with proxy_cache_lock on. "
           "Median of %s rounds; upstream requests are the most any round made." %
           (info.get("miss_delay_ms", "?"), info.get("miss_rounds", "?")), "",
           "| | upstream requests | slowest client (ms) | fastest client (ms) | target |",
           "|---|---:|---:|---:|---|"]
    delay = float(info.get("miss_delay_ms", 300))
    for server, name in (("ours", "quorbell-plugdock"), ("nginx", "nginx proxy_cache_lock")):
        ups = rows.get(("miss", server, "-", "-", "upstream_requests"))
        slow = med(rows, "miss", server, "-", "-", "slowest_ms")
        fast = med(rows, "miss", server, "-", "-", "fastest_ms")
        target = ""
        if server == "ours" and ups and slow is not None:
            target = "1 request " + verdict(max(ups) == 1) + ", within 30 ms " + verdict(slow <= delay + 30)
        out.append("| %s | %s | %s | %s | %s |" % (name, fmt(max(ups)) if ups else "–", fmt(slow, 1),
                                                   fmt(fast, 1), target))
    o, n = med(rows, "miss", "ours", "-", "-", "slowest_ms"), med(rows, "miss", "nginx", "-", "-", "slowest_ms")
    out += ["", "Slowest client, ours / nginx: %s." % ratio(o, n)]
    return out


def prefetch_table(rows, info):
    o, c = med(rows, "prefetch", "ours", "-", "-", "ms"), med(rows, "prefetch", "curl", "-", "-", "ms")
    return ["### 3. Prefetch: a version of %s files of %s bytes from nginx on loopback" %
            (info.get("prefetch_files", "?"), info.get("prefetch_bytes", "?")), "",
            "Ours: from exec to the switch log line (version check, file list, every file and its "
            "sidecar written atomically, the switch). Baseline: 4 parallel curl processes, each "
            "fetching a quarter of the same URLs over one kept-alive connection into a directory. "
            "Median of %s rounds." % info.get("prefetch_rounds", "?"), "",
            "| quorbell-plugdock (ms) | 4 × curl (ms) | ratio | target |",
            "|---:|---:|---:|---|",
            "| %s | %s | %s | %s |" % (fmt(o), fmt(c), ratio(o, c),
                                     "no slower " + verdict(o <= c) if None not in (o, c) else "")]


def memory_table(rows, info):
    mib = lambda kib: None if kib is None else kib / 1024
    out = ["### 4. Memory: resident set (VmRSS)", "",
           "nginx counts its master and both workers. RssAnon is a process's own heap and "
           "stacks; the rest of VmRSS is mapped program and library pages.", "",
           "| condition | ours VmRSS (MiB) | nginx VmRSS (MiB) | ratio | ours RssAnon (MiB) | nginx RssAnon (MiB) | target |",
           "|---|---:|---:|---:|---:|---:|---|"]
    names = {"idle": "idle after start", "after_load": "idle after the hit load",
             "idle_conns": "%s idle keep-alive connections open" % info.get("idle_conns", "1000")}
    for cond in ("idle", "after_load", "idle_conns"):
        o = mib(med(rows, "mem", "ours", cond, "-", "rss_kib"))
        n = mib(med(rows, "mem", "nginx", cond, "-", "rss_kib"))
        oa = mib(med(rows, "mem", "ours", cond, "-", "anon_kib"))
        na = mib(med(rows, "mem", "nginx", cond, "-", "anon_kib"))
        target = ""
        if cond == "idle" and o is not None:
            target = "under 8 MiB " + verdict(o < 8)
        if cond == "idle_conns" and o is not None:
            before = mib(med(rows, "mem", "ours", "after_load", "-", "rss_kib"))
            if before is not None:
                target = "+%.1f MiB, under 16 MiB more %s" % (o - before, verdict(o - before < 16))
        out.append("| %s | %s | %s | %s | %s | %s | %s |" % (names[cond], fmt(o, 1), fmt(n, 1), ratio(o, n),
                                                             fmt(oa, 1), fmt(na, 1), target))
    return out


def startup_table(rows, info):
    o, n = med(rows, "startup", "ours", "-", "-", "median_ms"), med(rows, "startup", "nginx", "-", "-", "median_ms")
    return ["### 5. Start-up: exec to the first answered request, median of %s starts" %
            info.get("startup_runs", "?"), "",
            "Ours: the first 200 from /__health (start-up includes the version check against a "
            "local upstream). nginx: the first 200 for a static file.", "",
            "| quorbell-plugdock (ms) | nginx (ms) | ratio |",
            "|---:|---:|---:|",
            "| %s | %s | %s |" % (fmt(o, 1), fmt(n, 1), ratio(o, n))]


def chart(rows, info, out_dir):
    conns = sorted({int(k[3]) for k in rows if k[0] == "hit"})
    data = os.path.join(out_dir, "chart.dat")
    with open(data, "w") as f:
        for size in SIZES:
            f.write("# %s\n" % size)
            for c in conns:
                o = med(rows, "hit", "ours", size, str(c), "rps")
                n = med(rows, "hit", "nginx", size, str(c), "rps")
                f.write("%d %s %s\n" % (c, o if o is not None else "NaN", n if n is not None else "NaN"))
            f.write("\n\n")
    png = os.path.join(out_dir, "chart.png")
    plots = []
    colors = {"1k": "#1b9e77", "16k": "#d95f02", "256k": "#7570b3"}
    for i, size in enumerate(SIZES):
        plots.append("'%s' index %d using 1:2 with linespoints lw 2 pt 7 lc rgb '%s' title 'ours %s'" %
                     (data, i, colors[size], SIZE_NAMES[size]))
        plots.append("'%s' index %d using 1:3 with linespoints lw 2 pt 6 dt 2 lc rgb '%s' title 'nginx %s'" %
                     (data, i, colors[size], SIZE_NAMES[size]))
    script = "\n".join([
        "set terminal pngcairo size 900,560 font 'sans,10'",
        "set output '%s'" % png,
        "set title 'Cache hits on loopback: requests per second (median of rounds, %s)'" % info.get("date", ""),
        "set xlabel 'keep-alive connections'",
        "set ylabel 'requests per second'",
        "set logscale x 2",
        "set logscale y 10",
        "set xtics (%s)" % ", ".join(str(c) for c in conns),
        "set xrange [%g:%g]" % (min(conns) / 1.25, max(conns) * 1.25),
        "set grid",
        "set key outside right top",
        "plot " + ", \\\n  ".join(plots),
    ]) + "\n"
    with open(os.path.join(out_dir, "chart.gp"), "w") as f:
        f.write(script)
    subprocess.run(["gnuplot", os.path.join(out_dir, "chart.gp")], check=True)
    return png


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out_dir")
    args = ap.parse_args()
    rows, info = load(os.path.join(args.out_dir, "results.tsv"))
    lines = ["Run of %s on %s (%s cores, load average %s at the start); command: `%s`." % (
        info.get("date", "?"), info.get("cpu", "?"), info.get("cores", "?"), info.get("load", "?"),
        info.get("command", "bash bench/run.sh")), ""]
    for section in (hit_table, miss_table, prefetch_table, memory_table, startup_table):
        lines += section(rows, info) + [""]
    text = "\n".join(lines)
    with open(os.path.join(args.out_dir, "results.md"), "w") as f:
        f.write(text)
    chart(rows, info, args.out_dir)
    print(text)


if __name__ == "__main__":
    main()
