"""hostvigil.exe as a Windows service under Wine's service manager: -install, `net start`,
`net stop`, -uninstall, and the exit code a refused start reports.

Wine gaps: its service manager accepts delayed start and recovery actions but stores neither,
so only the registration, the command line and the shutdown time are checked; and it gives
services neither the test's WINEPATH nor a per-service environment, so the service runs Wine's
own ping.exe (on 127.0.0.1 only) instead of a fake one. `net stop` under Wine returns before the
service has stopped, so the tests wait for `sc query` to say STOPPED."""

import itertools
import os
import re
import shutil
import subprocess

from winharness import EXE, WINE, WineWorkDir, wait_for, winpath

_names = itertools.count()


class ServiceCase(WineWorkDir):
    def setUp(self):
        super().setUp()
        self.name = f"hvtest{os.getpid()}n{next(_names)}"
        self.addCleanup(self._remove_service)

    def _remove_service(self):
        self.wine("net", "stop", self.name)
        wait_for(lambda: self.state() in ("STOPPED", None), timeout=30)
        self.wine("sc", "delete", self.name)
        self.wine("reg", "delete", r"HKLM\System\CurrentControlSet\Services\EventLog"
                                   rf"\Application\{self.name}", "/f")

    def wine(self, *args, timeout=60):
        result = subprocess.run([WINE, *args], cwd=self.work, env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL, timeout=timeout)
        return result.returncode, result.stdout.decode("utf-8", "replace")

    def query(self):
        """`sc query` of the service as a dict (STATE, WIN32_EXIT_CODE, ...); empty when the
        service does not exist."""
        _, out = self.wine("sc", "query", self.name)
        return {m.group(1): m.group(2) for m in re.finditer(r"^\s*(\w+)\s*: (\S+)", out, re.M)}

    def state(self):
        fields = self.query()
        if "STATE" not in fields:
            return None
        _, out = self.wine("sc", "query", self.name)
        return re.search(r"STATE\s*: \d+\s+(\w+)", out).group(1)

    def registry(self):
        _, out = self.wine("reg", "query",
                           rf"HKLM\System\CurrentControlSet\Services\{self.name}")
        return {m.group(1): m.group(3).strip()
                for m in re.finditer(r"^\s+(\w+)\s+(REG_\w+)\s+(.*)$", out, re.M)}

    def event_source(self):
        _, out = self.wine("reg", "query", r"HKLM\System\CurrentControlSet\Services\EventLog"
                                           rf"\Application\{self.name}")
        return {m.group(1): m.group(3).strip()
                for m in re.finditer(r"^\s+(\w+)\s+(REG_\w+)\s+(.*)$", out, re.M)}

    def image_path(self):
        """The service's ImagePath as stored, read from regedit's export, which is UTF-16
        (reg.exe writes its answer in a code page that cannot show every name)."""
        export = os.path.join(self.dir, "service.reg")
        self.wine("regedit", "/E", winpath(export),
                  rf"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\{self.name}")
        with open(export, encoding="utf-16") as f:
            text = f.read().replace("\\\n", "")
        os.remove(export)
        found = re.search(r'^"ImagePath"=hex\(2\):([0-9a-f,\s]*)$', text, re.M | re.I)
        if found is None:
            plain = re.search(r'^"ImagePath"="(.*)"$', text, re.M | re.I)
            return plain and plain.group(1).replace('\\\\', '\\').replace('\\"', '"')
        data = bytes(int(h, 16) for h in re.findall(r"[0-9a-f]{2}", found.group(1), re.I))
        return data.decode("utf-16-le").rstrip("\0")

    def monitor_config(self):
        # 127.0.0.1 is checked with Wine's own ping.exe; a host text that is not a host is never
        # probed and always fails, so the first round raises an alert in the event log.
        self.host_config([("127.0.0.1", None),
                          ("not a host!", ['timeoutsec : "1"', 'alertcount : "1"',
                                           'tcpfallback : "no"'])], interval=1)
        self.write("hostvigil_email.txt", "# no channels\r\n")


class InstallAndRun(ServiceCase):
    def test_install_start_stop_uninstall(self):
        self.monitor_config()
        code, out = self.run_hv("-install", self.name)
        self.assertEqual(code, 0, out)
        self.assertIn(f"Service {self.name} installed: runs {winpath(EXE)} in {winpath(self.work)}\r\n",
                      out)
        self.assertIn(f"Start it now with: net start {self.name}\r\n", out)
        self.assertNotIn("Note:", out)

        self.assertEqual(self.state(), "STOPPED")
        self.assertEqual(self.query()["TYPE"], "10")
        reg = self.registry()
        self.assertEqual(reg["ImagePath"],
                         f'"{winpath(EXE)}" -service "{self.name}" "{winpath(self.work)}"')
        self.assertEqual(reg["Start"], "0x2")  # automatic
        self.assertEqual(int(reg["PreshutdownTimeout"], 16), 180000)
        self.assertEqual(reg["DisplayName"], f"hostvigil ({self.name})")
        # The event log source of the service's refusals.
        self.assertEqual(self.event_source().get("TypesSupported"), "0x7")

        # A second install under the same name is refused.
        code, out = self.run_hv("-install", self.name)
        self.assertEqual(code, 1)
        self.assertIn("a service of that name exists already", out)

        code, out = self.wine("net", "start", self.name)
        self.assertEqual(code, 0, out)
        self.assertTrue(wait_for(lambda: self.state() == "RUNNING"))
        # Run mode runs in the configured directory: it holds the PID file and the event log.
        pid = wait_for(self.read_pid)
        self.assertTrue(pid, "the service wrote no PID file in its directory")
        self.assertTrue(wait_for(lambda: "***Alert sending" in self.log_text(), timeout=30),
                        self.log_text())

        code, out = self.wine("net", "stop", self.name)
        self.assertEqual(code, 0, out)
        self.assertTrue(wait_for(lambda: self.state() == "STOPPED", timeout=60))
        fields = self.query()
        self.assertEqual((fields["WIN32_EXIT_CODE"], fields["SERVICE_EXIT_CODE"]), ("0", "0"))
        # The orderly stop wrote the state and removed the PID file.
        self.assertFalse(self.exists("hostvigil.pid"))
        self.assertIn(b'"not a host!"', self.read_bytes("hostvigil_state.json"))

        code, out = self.run_hv("-uninstall", self.name)
        self.assertEqual((code, out), (0, f"Service {self.name} removed\r\n"))
        self.assertIsNone(self.state())
        self.assertEqual(self.event_source(), {})

    def test_uninstall_stops_a_running_service_in_order(self):
        self.monitor_config()
        self.assertEqual(self.run_hv("-install", self.name)[0], 0)
        self.assertEqual(self.wine("net", "start", self.name)[0], 0)
        self.assertTrue(wait_for(self.read_pid))
        code, out = self.run_hv("-uninstall", self.name, timeout=240)
        self.assertEqual((code, out), (0, f"Service {self.name} removed\r\n"))
        self.assertFalse(self.exists("hostvigil.pid"))
        self.assertIsNone(self.state())

    def test_uninstall_shows_a_slow_stop(self):
        # A stand-in for a hostvigil service that takes 5 s to finish its sends: the child
        # program, copied as hostvigil.exe so that -uninstall takes the service for its own.
        child_dir = os.path.join(self.dir, "slow")
        os.mkdir(child_dir)
        child = os.path.join(child_dir, "hostvigil.exe")
        shutil.copy(os.environ.get("HV_TEST_CHILD", "test_child.exe"), child)
        command = f'"{winpath(child)}" -service {self.name} 5000'
        self.assertEqual(self.wine("sc", "create", self.name, "binPath=", command)[0], 0)
        self.assertEqual(self.wine("net", "start", self.name)[0], 0)
        self.assertTrue(wait_for(lambda: self.state() == "RUNNING"), self.query())
        code, out = self.run_hv("-uninstall", self.name, timeout=120)
        self.assertEqual(code, 0, out)
        # Quiet for the first seconds, then the line and a dot a second.
        self.assertRegex(out, rf"^Waiting for service {self.name} to stop \.+\r\n"
                              rf"Service {self.name} removed\r\n$")
        self.assertIsNone(self.state())

    def test_a_refused_start_reports_why_and_its_exit_code(self):
        # A service has no console: the refusal goes to hostvigil_log.txt (and the event log,
        # which Wine cannot show), and the exit code tells the reason.
        cases = [
            ("no configuration", 1, "hostvigil_host.txt is not existed"),
            ("an instance already running in the folder", 2, "hostvigil already running"),
            ("a folder at the PID file", 3, "Unable to write pid file hostvigil.pid"),
            ("the folder gone", 4, None),
        ]
        for case, code, line in cases:
            with self.subTest(case=case):
                if self.state() is not None:
                    self._remove_service()
                self.work = os.path.join(self.dir, f"case{code}")
                os.mkdir(self.work)
                if code != 1:
                    self.monitor_config()
                if code == 2:
                    self.start_hv()
                    self.assertTrue(wait_for(self.read_pid), "the instance wrote no PID file")
                if code == 3:
                    os.mkdir(self.path("hostvigil.pid"))
                code_, out = self.run_hv("-install", self.name)
                self.assertEqual(code_, 0, out)
                self.assertEqual("Note:" in out, code == 1, out)
                if code == 4:
                    shutil.rmtree(self.work)
                    self.work = self.dir  # where the commands that follow run
                self.wine("net", "start", self.name)
                self.assertTrue(wait_for(lambda: self.state() == "STOPPED" and
                                         self.query().get("SERVICE_EXIT_CODE") == str(code),
                                         timeout=30), self.query())
                # ERROR_SERVICE_SPECIFIC_ERROR carries the program's own exit code.
                self.assertEqual(self.query()["WIN32_EXIT_CODE"], "1066")
                if code == 4:
                    continue  # without its folder the event log alone can say why
                self.assertIn(f" hostvigil service could not start (exit code {code}): "
                              f"{line}\r\n", self.log_text())
                if code == 2:
                    # The instance that holds the folder runs on, untouched.
                    self.assertEqual(self.run_hv("-status")[0], 0)
                    self.assertEqual(self.run_hv("-stop")[0], 0)
                else:
                    self.assertFalse(os.path.isfile(self.path("hostvigil.pid")))


class FoldersOutsideAscii(ServiceCase):
    def test_install_run_and_uninstall_in_folders_outside_ascii(self):
        # Status page and metrics under names outside ASCII, in a subfolder.
        config = "\r\n".join([
            'interval : "1"', 'fast_retry_interval : "1"', 'pingcount : "1"', 'workers : "1"',
            'status_page : "Büro2\\seite.html"', 'metrics_file : "Grüße.prom"',
            'host : "127.0.0.1"', 'timeoutsec : "1"', 'alertcount : "2"',
            'tcpfallback : "no"']) + "\r\n"
        for folder in ("Büro", "Łódź", "two words"):
            with self.subTest(folder=folder):
                if self.state() is not None:
                    self._remove_service()  # left by a failed folder before
                self.work = os.path.join(self.dir, folder)
                os.mkdir(self.work)
                os.mkdir(self.path("Büro2"))
                self.write("hostvigil_host.txt", config)
                self.write("hostvigil_email.txt", "# no channels\r\n")

                code, out = self.run_hv("-install", self.name)
                self.assertEqual(code, 0, out)
                self.assertIn(f"installed: runs {winpath(EXE)} in {winpath(self.work)}\r\n", out)
                self.assertNotIn("Note:", out)
                self.assertEqual(self.image_path(),
                                 f'"{winpath(EXE)}" -service "{self.name}" "{winpath(self.work)}"')

                self.assertEqual(self.wine("net", "start", self.name)[0], 0)
                self.assertTrue(wait_for(lambda: self.state() == "RUNNING"), self.query())
                self.assertTrue(wait_for(self.read_pid), "no PID file in the service's folder")
                self.assertTrue(wait_for(lambda: "Grüße.prom" in os.listdir(self.work) and
                                         os.listdir(self.path("Büro2")) == ["seite.html"],
                                         timeout=30), os.listdir(self.work))

                self.assertEqual(self.wine("net", "stop", self.name)[0], 0)
                self.assertTrue(wait_for(lambda: self.state() == "STOPPED", timeout=60))
                self.assertEqual(self.query()["WIN32_EXIT_CODE"], "0")
                self.assertFalse(self.exists("hostvigil.pid"))
                code, out = self.run_hv("-uninstall", self.name)
                self.assertEqual((code, out), (0, f"Service {self.name} removed\r\n"))


class Refusals(ServiceCase):
    def test_names_and_services_that_are_not_hostvigil(self):
        code, out = self.run_hv("-uninstall", self.name)
        self.assertEqual((code, out), (1, f"Unable to remove service {self.name}: no such service\r\n"))
        for bad in ('two words', 'a"quote', "back\\slash", "x" * 81):
            with self.subTest(name=bad):
                code, out = self.run_hv("-install", bad)
                self.assertEqual(code, 1)
                self.assertTrue(out.startswith("Invalid service name"), out)
        # A service of another program is never removed.
        self.assertEqual(self.wine("sc", "create", self.name, "binPath=",
                                   r"C:\windows\system32\notepad.exe")[0], 0)
        code, out = self.run_hv("-uninstall", self.name)
        self.assertEqual((code, out), (1, f"Unable to remove service {self.name}: it does not "
                                          "run hostvigil, left alone\r\n"))
        self.assertEqual(self.state(), "STOPPED")

    def test_service_entry_from_a_console(self):
        code, out = self.run_hv("-service", self.name, winpath(self.work))
        self.assertEqual((code, out), (1, "-service is the entry the Windows service manager "
                                          "uses; install a service with -install\r\n"))
