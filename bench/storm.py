#!/usr/bin/python3
"""Messages per channel for one outage: a switch and the 50 hosts behind it go silent at once,
then answer again. Measured inside a private network namespace with the real ping.

Run as `unshare -n bench/storm.py --bin build/hostvigil` (or `unshare -r -n` without root). It
brings up the namespace's loopback, runs the monitor on 51 loopback hosts with each
configuration side by side, drops every packet to them with one nftables rule, lifts the rule
once the outage has been reported, and counts the sends of a curl stand-in per channel. Prints
a Markdown table.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SWITCH = "127.0.2.1"
BEHIND = [f"127.0.3.{n}" for n in range(1, 51)]
ALERTS = ('server : "smtp://127.0.0.1:2525"\nemail : "monitor@example.net"\n'
          'password : "secret"\nto : "ops@example.net"\ntoken : "1:abc"\nchat_id : "42"\n'
          'teams_webhook : "https://127.0.0.1:8443/hook"\n')
RULE = ("table ip hvstorm {\n chain output {\n  type filter hook output priority 0;\n"
        "  ip daddr { 127.0.2.1, 127.0.3.0/24 } drop\n }\n}\n")
# The curl stand-in: one line per send naming its channel, read from the arguments.
CURL = """#!/bin/sh
input=$(cat)
channel=teams
for a in "$@" "$input"; do
  case "$a" in smtp://*) channel=email;; *api.telegram.org*) channel=telegram;; esac
  case "$a" in @*) if grep -q api.telegram.org "${a#@}" 2>/dev/null; then channel=telegram; fi;; esac
  if [ -f "$a" ] && grep -q api.telegram.org "$a" 2>/dev/null; then channel=telegram; fi
done
echo "$channel" >> "$HV_STORM_SENDS"
exit 0
"""
CONFIGS = {
    "no parents (today)": {"parents": False, "extra": ""},
    "parents": {"parents": True, "extra": ""},
}


def host_file(parents, extra):
    lines = ['interval : "1"', 'fast_retry_interval : "1"', 'pingcount : "1"',
             'workers : "51"'] + ([extra] if extra else [])
    for host in [SWITCH] + BEHIND:
        lines += [f'host : "{host}"', 'timeoutsec : "1"', 'alertcount : "2"',
                  'tcpfallback : "no"']
        if parents and host != SWITCH:
            lines.append(f'parent : "{SWITCH}"')
    return "\n".join(lines) + "\n"


def wait_until(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.2)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, type=os.path.abspath)
    ap.add_argument("--group-seconds", type=int, default=0,
                    help="also measure group_seconds N without parents")
    args = ap.parse_args()
    if args.group_seconds:
        CONFIGS[f"group_seconds {args.group_seconds}"] = {
            "parents": False, "extra": f'group_seconds : "{args.group_seconds}"'}
        CONFIGS[f"parents and group_seconds {args.group_seconds}"] = {
            "parents": True, "extra": f'group_seconds : "{args.group_seconds}"'}

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = tempfile.mkdtemp(prefix="hv-bench-storm-")
    fake_bin = os.path.join(root, "bin")
    os.mkdir(fake_bin)
    with open(os.path.join(fake_bin, "curl"), "w") as f:
        f.write(CURL)
    os.chmod(os.path.join(fake_bin, "curl"), 0o755)
    procs = {}
    try:
        for name, config in CONFIGS.items():
            work = os.path.join(root, str(len(procs)))
            os.mkdir(work)
            with open(os.path.join(work, "hostvigil_host.txt"), "w") as f:
                f.write(host_file(config["parents"], config["extra"]))
            with open(os.path.join(work, "hostvigil_email.txt"), "w") as f:
                f.write(ALERTS)
            env = dict(os.environ, PATH=fake_bin + os.pathsep + os.environ["PATH"],
                       HV_STORM_SENDS=os.path.join(work, "sends"), TZ="UTC")
            procs[name] = (work, subprocess.Popen([args.bin, "-s"], cwd=work, env=env))

        def log(work):
            try:
                with open(os.path.join(work, "hostvigil_log.txt")) as f:
                    return f.read()
            except OSError:
                return ""

        def sends(work):
            try:
                with open(os.path.join(work, "sends")) as f:
                    return f.read().split()
            except OSError:
                return []

        if not wait_until(lambda: all("started" in log(w) for w, _ in procs.values()), 30):
            sys.exit("an instance did not start")
        time.sleep(3)  # every host answered a round or two first
        subprocess.run(["nft", "-f", "-"], input=RULE.encode(), check=True)
        # Down long enough for every alert count, every window and every retry of the queue.
        time.sleep(20 + args.group_seconds)  # 30 s with --group-seconds 10
        down = {name: sends(w) for name, (w, _) in procs.items()}
        subprocess.run(["nft", "delete", "table", "ip", "hvstorm"], check=True)
        time.sleep(10 + args.group_seconds)
        for _, proc in procs.values():
            proc.send_signal(signal.SIGTERM)
        for _, proc in procs.values():
            proc.wait(timeout=60)
        print("| Configuration | Outage: e-mail / Telegram / Teams | Return: e-mail / Telegram / "
              "Teams | Total |")
        print("|---|---|---|---|")
        for name, (work, _) in procs.items():
            all_sends = sends(work)
            before = down[name]
            after = all_sends[len(before):]
            count = lambda s, c: s.count(c)
            print(f"| {name} | {count(before, 'email')} / {count(before, 'telegram')} / "
                  f"{count(before, 'teams')} | {count(after, 'email')} / "
                  f"{count(after, 'telegram')} / {count(after, 'teams')} | {len(all_sends)} |")
    finally:
        for _, proc in procs.values():
            if proc.poll() is None:
                proc.kill()
        subprocess.run(["nft", "delete", "table", "ip", "hvstorm"], capture_output=True)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
