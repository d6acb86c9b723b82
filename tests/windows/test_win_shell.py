"""hostvigil.exe under Wine: usage text, instance control on a real background instance, and
run mode against 127.0.0.1 with the system's own ping.exe."""

import os
import re
import shutil
import signal
import subprocess
import unittest

from winharness import FAKE_TOOL, WINE, WineWorkDir, wait_for


class Usage(WineWorkDir):
    def test_usage_names_windows_and_ends_lines_with_crlf(self):
        for flag in ("-h", "--help"):
            code, out = self.run_hv(flag)
            self.assertEqual(code, 0)
            self.assertTrue(out.startswith("\r\nHOSTVIGIL Windows Version 1.0"), out[:80])
            self.assertIn("\r\nUsage:\r\n", out)
            self.assertIn("  -check        Validate config file format\r\n", out)
            # Every line ends in CR LF: no bare LF anywhere.
            self.assertEqual(out.count("\n"), out.count("\r\n"))
            self.assertTrue(out.endswith("\r\n"))


class InstanceControl(WineWorkDir):
    def test_start_status_stop_of_a_background_instance(self):
        self.host_config([("127.0.0.1", None)], interval=5)
        self.assertEqual(self.run_hv("-status"), (0, "hostvigil not running\r\n"))

        code, out = self.run_hv("-start")
        pid = self.read_pid()
        self.assertTrue(pid, "the background instance wrote no PID file")
        # -start answers only once the instance holds its PID file, and passes on what the
        # instance said on its way (there is no alert file).
        self.assertEqual((code, out), (0, "hostvigil_email.txt is not existed. It is unable to "
                                          f"send email alerts\r\nhostvigil started pid {pid}\r\n"))
        # The PID file is written in text mode.
        self.assertEqual(self.read_bytes("hostvigil.pid"), f"{pid}\r\n".encode())
        self.assertEqual(self.run_hv("-status"), (0, f"hostvigil running pid {pid}\r\n"))

        # A second instance in the same folder is refused and leaves the file alone; -start
        # passes the refusal on.
        self.assertEqual(self.run_hv(), (1, "hostvigil already running\r\n"))
        self.assertEqual(self.run_hv("-start"), (1, "hostvigil already running\r\n"))
        self.assertEqual(self.read_pid(), pid)

        self.assertEqual(self.run_hv("-stop"), (0, "hostvigil stopped\r\n"))
        self.assertFalse(self.exists("hostvigil.pid"))
        self.assertEqual(self.run_hv("-status"), (0, "hostvigil not running\r\n"))
        self.assertEqual(self.run_hv("-stop"), (0, "hostvigil not running\r\n"))

    def test_pid_files_that_name_no_instance(self):
        cases = [
            # content, -status, -stop, file left after -stop
            (b"garbage\r\n", "hostvigil not running\r\n", "hostvigil not running\r\n", True),
            (b"0\r\n", "hostvigil not running\r\n", "hostvigil not running\r\n", True),
            (b"4000000\r\n", "hostvigil pid file exists but process dead\r\n",
             "hostvigil pid file exists but process not alive\r\n", False),
        ]
        for content, status, stop, kept in cases:
            with self.subTest(content=content):
                with open(self.path("hostvigil.pid"), "wb") as f:
                    f.write(content)
                self.assertEqual(self.run_hv("-status"), (0, status))
                self.assertEqual(self.run_hv("-stop"), (0, stop))
                self.assertEqual(self.exists("hostvigil.pid"), kept)

    def test_a_live_process_of_another_program_is_not_an_instance(self):
        # The fake program waits for the end of its input, so it runs until told.
        self.fake("sleeper")
        other = subprocess.Popen([WINE, os.path.join(self.bin_dir, "sleeper.exe")],
                                 cwd=self.work, env=self.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            pid_file = os.path.join(self.bin_dir, "sleeper.pid")
            self.assertTrue(wait_for(lambda: os.path.exists(pid_file)))
            with open(pid_file) as f:
                pid = int(f.read())
            with open(self.path("hostvigil.pid"), "w") as f:
                f.write(f"{pid}\n")
            self.assertEqual(self.run_hv("-status"),
                             (0, "hostvigil pid file exists but process dead\r\n"))
            self.assertEqual(self.run_hv("-stop"),
                             (0, "hostvigil pid file exists but process not alive\r\n"))
            self.assertFalse(self.exists("hostvigil.pid"))
            self.assertIsNone(other.poll(), "-stop ended another program")
        finally:
            other.stdin.close()
            other.wait(timeout=30)


class RunMode(WineWorkDir):
    def test_monitors_localhost_with_the_system_ping(self):
        self.host_config([("127.0.0.1", None)], interval=1)
        # The working directory is never searched for a program.
        shutil.copy(FAKE_TOOL, self.path("ping.exe"))
        run = self.start_hv()
        line = "[127.0.0.1] Ping OK 127.0.0.1 received=1/1\r\n"
        self.assertTrue(wait_for(lambda: run.output().count(line) >= 2, timeout=60),
                        run.output())
        self.assertIn("HOSTVIGIL Windows Version 1.0", run.output())
        pid = self.read_pid()
        self.assertTrue(pid)
        self.assertEqual(self.run_hv("-stop"), (0, "hostvigil stopped\r\n"))
        code, _ = run.finish()
        self.assertEqual(code, 0)
        self.assertFalse(self.exists("hostvigil.pid"))
        self.assertFalse(self.exists("ping_calls.jsonl"))

    def test_reload_reaches_the_instance_through_its_event(self):
        self.host_config([("127.0.0.1", None)], interval=1)
        shutil.copy(FAKE_TOOL, self.path("ping.exe"))
        self.write("hostvigil_email.txt", 'server : "smtp://127.0.0.1:9"\r\nemail : "a@b.c"\r\n'
                   'password : "x"\r\nto : "ops@b.c"\r\n')
        self.assertEqual(self.run_hv("-reload"), (1, "hostvigil not running\r\n"))
        run = self.start_hv()
        self.assertTrue(wait_for(lambda: "Ping OK" in run.output(), timeout=60), run.output())
        pid = self.read_pid()
        self.host_config([("127.0.0.1", None)], interval=2)
        self.assertEqual(self.run_hv("-reload"),
                         (0, f"hostvigil pid {pid} asked to reload; the outcome goes to "
                             "hostvigil_log.txt\r\n"))
        self.assertTrue(wait_for(lambda: "reload: interval 1 -> 2" in self.log_text()),
                        self.log_text())
        self.assertEqual(self.run_hv("-stop"), (0, "hostvigil stopped\r\n"))
        self.assertEqual(run.finish()[0], 0)

    def test_snooze_with_and_without_an_instance(self):
        self.host_config([("127.0.0.1", None)], interval=1)
        self.fake("ping")
        code, out = self.run_hv("-snooze", "127.0.0.1", "2h", "disk", "swap")
        self.assertEqual(code, 0, out)
        self.assertRegex(out, r"^127\.0\.0\.1 snoozed until \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\r\n$")
        code, out = self.run_hv("-snooze")
        self.assertEqual(code, 0, out)
        self.assertTrue(out.endswith(": disk swap\r\n"), out)
        run = self.start_hv()
        self.assertTrue(wait_for(lambda: "Ping OK" in run.output(), timeout=60), run.output())
        # Down while snoozed: counted and shown, its alert held back; out once unsnoozed.
        self.set_fake_ping("down")
        self.assertTrue(wait_for(lambda: re.search(
            r"count [2-9]/2 \(snoozed until [-0-9 :]+\)\r\n", run.output()), timeout=60),
            run.output())
        self.assertIn("Alert for 127.0.0.1 held back: snoozed until", self.log_text())
        self.assertNotIn("***Alert sending", self.log_text())
        self.assertEqual(self.run_hv("-unsnooze", "127.0.0.1"), (0, "127.0.0.1 unsnoozed\r\n"))
        self.assertEqual(self.run_hv("-snooze"), (0, "Nothing is snoozed\r\n"))
        self.assertTrue(wait_for(lambda: "***Alert sending" in self.log_text(), timeout=60),
                        self.log_text())
        self.assertEqual(self.run_hv("-stop"), (0, "hostvigil stopped\r\n"))
        self.assertEqual(run.finish()[0], 0)
        log = self.log_text()
        self.assertLess(log.index("Unsnooze 127.0.0.1"), log.index("***Alert sending"))

    def test_ctrl_c_stops_in_order(self):
        # Wine turns SIGINT into the console's Ctrl+C event.
        self.host_config([("127.0.0.1", None)], interval=1)
        run = self.start_hv()
        self.assertTrue(wait_for(lambda: "[127.0.0.1] " in run.output(), timeout=60),
                        run.output())
        self.assertTrue(self.read_pid())
        run.send_signal(signal.SIGINT)
        code, out = run.finish()
        self.assertEqual(code, 0, out)
        self.assertFalse(self.exists("hostvigil.pid"))


if __name__ == "__main__":
    unittest.main()


class TextsOutsideAscii(WineWorkDir):
    def test_arguments_and_redirected_output_keep_their_characters(self):
        # A host text outside any ANSI code page: named on the command line it must arrive
        # whole, and the output, a pipe here, carries it as UTF-8.
        host = "Łódź-näs"
        self.host_config([(host, ['timeoutsec : "1"', 'alertcount : "1"',
                                  'tcpfallback : "no"'])])
        code, out = self.run_hv("-snooze", host, "90m", "Übung")
        self.assertEqual(code, 0, out)
        self.assertTrue(out.startswith(f"{host} snoozed until "), out)
        code, out = self.run_hv("-snooze")
        self.assertTrue(out.startswith(f"{host} snoozed until "), out)
        self.assertIn("Übung", out)
        self.assertEqual(self.run_hv("-unsnooze", host), (0, f"{host} unsnoozed\r\n"))

        run = self.start_hv()
        self.assertTrue(wait_for(lambda: f"[{host}]" in run.output(), timeout=30), run.output())
        self.assertEqual(self.run_hv("-stop"), (0, "hostvigil stopped\r\n"))
        self.assertEqual(run.finish()[0], 0)
