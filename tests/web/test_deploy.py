"""Deploying the console: the loopback names and the hosts given with
--allow-host reach it, any other Host is refused; it says at start which
root it serves; a check that has findings is answered as a check that ran."""

import os
import subprocess

import console_fixture
from console_fixture import ConsoleTest


class DeployTest(ConsoleTest):
    console_arguments = ["--allow-host", "nas.example", "--allow-host", "LOCALHOST:9000"]

    def test_loopback_names_and_allowed_hosts_reach_the_console(self):
        port = str(self.port)
        cases = [
            ("127.0.0.1:" + port, None, 200),
            ("localhost:" + port, None, 200),
            ("[::1]:" + port, None, 200),
            ("nas.example:" + port, None, 200),
            # An SSH tunnel's other local port, named with --allow-host.
            ("localhost:9000", "http://localhost:9000", 200),
            ("localhost:9001", None, 403),
            ("nas.example:9000", None, 403),
            ("evil.example:" + port, None, 403),
            ("127.0.0.1:" + port, "http://localhost:9000", 403),
            ("localhost:9000", "http://evil.example", 403),
        ]
        for host, origin, status in cases:
            with self.subTest(host=host, origin=origin):
                headers = {"Host": host}
                if origin:
                    headers["Origin"] = origin
                self.assertEqual(self.http("GET", "/login", headers=headers)[0], status)

    def test_a_malformed_allowed_host_is_refused_at_start(self):
        for word in ("nas example", "nas:0", "nas:65536", "nas:", "[::1", "a/b"):
            with self.subTest(word=word):
                done = subprocess.run([console_fixture.CONSOLE, "--root", self.root, "--allow-host", word],
                                      capture_output=True, text=True, timeout=30)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("--allow-host", done.stderr)

    def test_the_served_root_is_said_at_start(self):
        self.assertIn("appliance root: " + os.path.realpath(self.root), self.console_output())
        environment = {name: value for name, value in os.environ.items() if name != "QELO_ROOT"}
        console = subprocess.Popen([console_fixture.CONSOLE, "--port", "0"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=environment)
        try:
            self.assertIn("listening on", console.stdout.readline())
        finally:
            console.terminate()
            _, errors = console.communicate(timeout=30)
        self.assertIn("appliance root: / (this machine's own settings: no --root given)", errors)

    def test_a_check_with_findings_answers_200_with_them(self):
        with open(self.root + "/usr/qelo/etc/ftpchrootrule.conf", "w") as rules:
            rules.write("group:201:/NoSuchShare\n")
        cookie, _ = self.http_log_in()
        status, _, body = self.http("GET", "/api/chroot/check", headers={"Cookie": cookie})
        self.assertEqual(status, 200, body[:300])
        self.assertIn("missing_share", body)


if __name__ == "__main__":
    console_fixture.main()
