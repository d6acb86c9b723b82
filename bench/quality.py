#!/usr/bin/python3
"""What the quality rules cost: 255 hosts on the fixed-delay fake ping, `workers` 50, several
rounds at interval 1, interleaved in the same run: the setup of the figures in
bench/results.md (`pingcount` 1), `pingcount` 3 without the quality, confirmation and flapping
keys, and `pingcount` 3 with all of them.

Run as `bench/quality.py --bin build-bench/hostvigil --fake-ping build-bench/bench/hv_fake_ping`
after `cmake --build build-bench --target hostvigil hv_fake_ping`. Before measuring, it checks
on a slow ping stand-in that the keys really take effect (hosts end up degraded). Prints the
per-run figures and a Markdown table with the medians and the ratios with / without.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import (FAKE_BASE_MS, FAKE_STEP_MS, HOSTS, PAGE_TICKS, WORKERS, Bench,  # noqa: E402
                       proc_cpu_seconds, proc_status_kib)

QUALITY_KEYS = ['loss_percent : "40"', 'rtt_ms : "500"', 'degradecount : "3"',
                'alertwindow : "10"', 'recovercount : "2"', 'flap_detection : "yes"']
# name: (pingcount, extra keys). "recorded" is the setup of the figures in bench/results.md
# (one echo request, which the loss and round-trip rules do not accept); the other two differ
# only in the keys.
CONFIGS = {"recorded": (1, []), "without": (3, []), "with": (3, QUALITY_KEYS)}

# Figures recorded by run_bench.py in bench/results.md (fake-ping round and peak memory of a
# 255-host, 50-worker round), which the rules may exceed by at most 10 %.
RECORDED_PEAK_MIB = 4.81
RECORDED_ROUND_S = 8.218

# A ping stand-in whose every reply takes 900 ms, printed at once: enough for `rtt_ms` 500.
SLOW_PING = """#!/bin/sh
for a in "$@"; do h=$a; done
echo "PING $h ($h) 56(84) bytes of data."
for i in 1 2 3; do echo "64 bytes from $h: icmp_seq=$i ttl=64 time=900 ms"; done
printf '\\n--- %s ping statistics ---\\n3 packets transmitted, 3 received, 0%% packet loss\\n' "$h"
"""


def host_file(hosts, interval, config):
    pingcount, keys = config
    lines = [f'interval : "{interval}"', f'fast_retry_interval : "{interval}"',
             f'pingcount : "{pingcount}"', f'workers : "{WORKERS}"'] + keys
    for h in hosts:
        lines += [f'host : "{h}"', 'timeoutsec : "3"', 'alertcount : "3"', 'tcpfallback : "no"']
    return "\n".join(lines) + "\n"


class Quality:
    def __init__(self, args):
        self.bench = Bench(args)
        self.root = self.bench.root
        self.env = dict(os.environ,
                        PATH=self.bench.fake_dir + os.pathsep + os.environ["PATH"],
                        HV_FAKE_PING_BASE_MS=str(FAKE_BASE_MS),
                        HV_FAKE_PING_STEP_MS=str(FAKE_STEP_MS))

    def cleanup(self):
        self.bench.cleanup()

    def rounds(self, name, config, waits, interval, hosts=HOSTS, env=None):
        """Runs until the `waits`-th wait line. At each one: (seconds since start, CPU seconds,
        VmHWM KiB, the previous round's own duration from the state file, None at the first).
        Also returns the work directory."""
        d = self.bench.workdir(name, host_file(hosts, interval, config))
        start = time.monotonic()
        proc = subprocess.Popen([self.bench.bin], cwd=d, env=env or self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        marks = []
        try:
            for raw in proc.stdout:
                if not raw.startswith(b"Wait "):
                    continue
                at = time.monotonic() - start
                cpu, peak = proc_cpu_seconds(proc.pid), proc_status_kib(proc.pid, "VmHWM")
                # The state file is saved before the wait line; the duration it holds is the
                # one of the round before (it is taken after the save).
                took = None
                if marks:
                    with open(os.path.join(d, "hostvigil_state.json")) as f:
                        took = json.load(f)["round_duration_us"] / 1e6
                marks.append((at, cpu, peak, took))
                if len(marks) == waits:
                    return marks, d
            sys.exit(f"{name}: run mode ended after {len(marks)} of {waits} rounds")
        finally:
            self.bench.stop(proc)

    def full_histories(self, name, config, waits):
        """(VmHWM KiB, state file bytes) after `waits` rounds on the fake ping without delay:
        past 60 rounds every per-host history (results, round trips) is as long as it gets."""
        env = dict(self.env, HV_FAKE_PING_BASE_MS="0", HV_FAKE_PING_STEP_MS="0")
        marks, d = self.rounds(name, config, waits, 1, env=env)
        return marks[-1][2], os.path.getsize(os.path.join(d, "hostvigil_state.json"))

    def idle_cpu(self, name, config, seconds):
        """CPU seconds of the wait after the first round, with the interval set to `seconds`;
        read 0.5 s before the second round can begin."""
        d = self.bench.workdir(name, host_file(HOSTS, seconds, config))
        proc = subprocess.Popen([self.bench.bin], cwd=d, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        try:
            for raw in proc.stdout:
                if raw.startswith(b"Wait "):
                    cpu0 = proc_cpu_seconds(proc.pid)
                    time.sleep(seconds - 0.5)
                    return proc_cpu_seconds(proc.pid) - cpu0
            sys.exit(f"{name}: run mode ended before its first wait line")
        finally:
            self.bench.stop(proc)

    def check_rules_apply(self):
        """The keys must change what the monitor does, or the comparison says nothing: on
        replies of 900 ms, three hosts end up degraded with them and stay unjudged without."""
        slow_dir = os.path.join(self.root, "slowbin")
        os.mkdir(slow_dir)
        with open(os.path.join(slow_dir, "ping"), "w") as f:
            f.write(SLOW_PING)
        os.chmod(os.path.join(slow_dir, "ping"), 0o755)
        env = dict(os.environ, PATH=slow_dir + os.pathsep + os.environ["PATH"])
        for name, config in CONFIGS.items():
            _, d = self.rounds(f"sanity-{name}", config, 4, 1, hosts=HOSTS[:3], env=env)
            with open(os.path.join(d, "hostvigil_state.json")) as f:
                degraded = [h.get("degraded", False) for h in json.load(f)["hosts"]]
            if degraded != [bool(config[1])] * 3:
                sys.exit(f"the quality keys do not take effect as expected ({name}: degraded "
                         f"marks {degraded})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--fake-ping", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--interval", type=int, default=1)
    ap.add_argument("--full-rounds", type=int, default=65,
                    help="rounds of the full-history runs (no ping delay); 0 leaves them out")
    ap.add_argument("--idle-seconds", type=int, default=10,
                    help="interval of the idle-CPU runs; 0 leaves them out")
    args = ap.parse_args()
    args.bin, args.fake_ping = os.path.abspath(args.bin), os.path.abspath(args.fake_ping)
    if args.rounds < 2:
        sys.exit("--rounds must be at least 2")
    if args.idle_seconds and args.idle_seconds < 2:
        sys.exit("--idle-seconds must be 0 or at least 2")

    q = Quality(args)
    keys = ("first", "peak_first", "peak", "cpu", "cpu_later", "round", "idle", "peak_full", "state_full")
    figures = {name: {k: [] for k in keys} for name in CONFIGS}
    try:
        q.check_rules_apply()
        print("the quality keys take effect (slow replies mark every host degraded)", flush=True)
        for run in range(args.runs):
            # Interleaved, the order turned every run, so a slow phase of the shared machine
            # hits every configuration alike.
            names = list(CONFIGS)
            order = names[run % len(names):] + names[:run % len(names)]
            for name in order:
                marks, _ = q.rounds(name, CONFIGS[name], args.rounds, args.interval)
                f = figures[name]
                f["first"].append(marks[0][0])
                f["peak_first"].append(marks[0][2])
                f["peak"].append(marks[-1][2])
                f["cpu"].append(marks[-1][1] / len(marks))
                f["cpu_later"].append((marks[-1][1] - marks[0][1]) / (len(marks) - 1))
                f["round"].append(statistics.median(m[3] for m in marks[1:]))
                if args.full_rounds > 0:
                    peak, size = q.full_histories(f"full-{name}", CONFIGS[name],
                                                  args.full_rounds)
                    f["peak_full"].append(peak)
                    f["state_full"].append(size)
                if args.idle_seconds > 0:
                    f["idle"].append(q.idle_cpu(f"idle-{name}", CONFIGS[name], args.idle_seconds))
                print(f"run {run + 1}/{args.runs}, {name}: first round {f['first'][-1]:.3f} s "
                      f"(peak RSS {f['peak_first'][-1]} KiB), later rounds "
                      f"{f['round'][-1]:.3f} s, peak RSS after {args.rounds} rounds "
                      f"{f['peak'][-1]} KiB, CPU {f['cpu'][-1] * 1000:.0f} ms per round "
                      f"({f['cpu_later'][-1] * 1000:.0f} ms after the first)"
                      + (f", after {args.full_rounds} rounds without delay: peak RSS "
                         f"{f['peak_full'][-1]} KiB, state file {f['state_full'][-1]} bytes"
                         if f["peak_full"] else "")
                      + (f", idle CPU {f['idle'][-1]:.2f} s" if f["idle"] else ""), flush=True)
    finally:
        q.cleanup()

    med = {name: {k: statistics.median(v) for k, v in f.items() if v}
           for name, f in figures.items()}
    rec, a, b = med["recorded"], med["without"], med["with"]

    def verdict(ok):
        return "met" if ok else "MISSED"

    def ratio(x, y):
        return f"{x / y:.3f}" if y else "—"

    def row(label, key, show, against=None):
        """A figure in all three setups. The target is the recorded setup + 10 %; `against`
        (value, text) adds the figure written in bench/results.md."""
        ok = b[key] <= 1.10 * rec[key]
        result = verdict(ok)
        target = "≤ 1.10 × recorded setup"
        if against is not None:
            target += f"; results.md: {show(against)}"
            result += f"; vs results.md + 10 %: {verdict(b[key] <= 1.10 * against)}"
        return (label, show(rec[key]), show(a[key]), show(b[key]), ratio(b[key], a[key]),
                ratio(b[key], rec[key]), target, result)

    def mib(kib):
        return f"{kib / 1024:.2f} MiB"

    def sec(s):
        return f"{s:.3f} s"

    def ms(s):
        return f"{s * 1000:.0f} ms"

    rows = [
        row("Peak resident memory (VmHWM) after the first round", "peak_first", mib,
            RECORDED_PEAK_MIB * 1024),
        row(f"Peak resident memory (VmHWM) after {args.rounds} rounds", "peak", mib),
    ]
    if args.full_rounds > 0:
        rows += [
            row(f"Peak resident memory (VmHWM) after {args.full_rounds} rounds (every history "
                "full; fake ping without delay)", "peak_full", mib),
        ]
        size = {n: f"{med[n]['state_full'] / 1024:.0f} KiB" for n in CONFIGS}
        rows.append((f"State file after {args.full_rounds} rounds", *size.values(),
                     ratio(b["state_full"], a["state_full"]),
                     ratio(b["state_full"], rec["state_full"]), "—", "context"))
    rows += [
        row("First round, start to the first wait line", "first", sec, RECORDED_ROUND_S),
        row("Later rounds (the program's own round time, median)", "round", sec),
        row(f"CPU time (utime + stime) per round over {args.rounds} rounds, start-up included",
            "cpu", ms),
        row("CPU time per round after the first", "cpu_later", ms),
    ]
    if args.idle_seconds > 0:
        scale = 60 / (args.idle_seconds - 0.5)
        rows.append((f"Idle CPU between rounds (over {args.idle_seconds - 0.5:g} s, scaled to "
                     "60 s)", *(f"{med[n]['idle'] * scale:.3f} s" for n in CONFIGS), "—", "—",
                     "< 0.1 s per 60 s", verdict(b["idle"] * scale < 0.1)))
    print()
    print(f"Median of {args.runs} runs, {args.rounds} rounds each at interval {args.interval}; "
          f"255 hosts, `workers` {WORKERS}, fake ping {FAKE_BASE_MS} + ((n·37) mod 11)·"
          f"{FAKE_STEP_MS} ms, every echo request answered; CPU in clock ticks of "
          f"1/{PAGE_TICKS} s.")
    print()
    print("| Figure | Recorded setup (`pingcount` 1) | `pingcount` 3 | `pingcount` 3, all keys "
          "| All keys / without | All keys / recorded setup | Target | Result |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()
