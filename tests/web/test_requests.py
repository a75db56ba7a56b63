"""Requests outside a browser: malformed or hostile input is refused and
stores nothing, and a failure to read is shown as a failure, never as an
empty or default value."""

import os
import subprocess
import threading

import console_fixture
from console_fixture import ADMIN, ConsoleTest

RULE_FILE = "/usr/qelo/etc/ftpchrootrule.conf"


class RequestsTest(ConsoleTest):
    def stored_anonymous_root(self):
        return self.ctl("ftp", "show")[1]["anonymous_root"]

    def test_a_password_followed_by_a_nul_byte_is_not_the_password(self):
        status, _, _ = self.http("POST", "/login", {"user": ADMIN[0], "password": ADMIN[1] + "\0anything"})
        self.assertEqual(status, 401)

    def test_a_field_holding_a_nul_byte_is_refused_and_stores_nothing(self):
        cookie, csrf = self.http_log_in()
        before = self.stored_anonymous_root()
        for path, headers, fields in (
                ("/api/ftp", {"X-CSRF-Token": csrf}, {"anonymous_root": "/share/Pub\0lic"}),
                ("/ftp", {}, {"anonymous_root": "/share/Pub\0lic", "csrf": csrf})):
            with self.subTest(path=path):
                status, _, body = self.http("POST", path, fields, dict(headers, Cookie=cookie))
                self.assertEqual(status, 400)
                self.assertIn("anonymous_root", body)
                self.assertEqual(self.stored_anonymous_root(), before)

    def test_failed_logins_sent_at_once_are_slowed_as_one_after_another(self):
        wrong = {"user": ADMIN[0], "password": "guess"}
        self.assertEqual([self.http("POST", "/login", wrong)[0] for _ in range(3)], [401] * 3)
        statuses = []
        senders = [threading.Thread(target=lambda: statuses.append(self.http("POST", "/login", wrong)[0]))
                   for _ in range(8)]
        for sender in senders:
            sender.start()
        for sender in senders:
            sender.join()
        self.assertEqual(sorted(statuses), [401] + [429] * 7, "only the fourth failure is tried at all")

    def test_the_console_and_the_tool_adding_at_once_lose_no_rule(self):
        cookie, csrf = self.http_log_in()
        adds_each = 25
        failures = []

        def console_adder(first):
            for uid in range(first, first + adds_each):
                status, _, body = self.http("POST", "/api/chroot/add",
                                            {"kind": "user", "account": str(uid), "target": "/Public"},
                                            {"Cookie": cookie, "X-CSRF-Token": csrf})
                if status != 200:
                    failures.append("console %d: %d %s" % (uid, status, body[:200]))

        def tool_adder(first):
            for uid in range(first, first + adds_each):
                done = subprocess.run([console_fixture.CTL, "--root", self.root, "chroot", "add", "user", str(uid),
                                       "/Public"], capture_output=True, text=True)
                if done.returncode != 0:
                    failures.append("tool %d: %d %s" % (uid, done.returncode, done.stderr))

        firsts = [7000 + 100 * i for i in range(6)]
        adders = [threading.Thread(target=console_adder if i % 2 == 0 else tool_adder, args=(first,))
                  for i, first in enumerate(firsts)]
        for adder in adders:
            adder.start()
        for adder in adders:
            adder.join()
        self.assertEqual(failures, [])
        with open(self.root + RULE_FILE) as rules:
            stored = rules.read().splitlines()
        for first in firsts:
            for uid in range(first, first + adds_each):
                self.assertEqual(stored.count("user:%d:/Public" % uid), 1, "rule of %d lost or doubled" % uid)

    def test_right_logins_sent_at_once_are_all_let_in(self):
        right = {"user": ADMIN[0], "password": ADMIN[1]}
        statuses = []
        senders = [threading.Thread(target=lambda: statuses.append(self.http("POST", "/login", right)[0]))
                   for _ in range(8)]
        for sender in senders:
            sender.start()
        for sender in senders:
            sender.join()
        self.assertEqual(statuses, [303] * 8)

    def test_a_malformed_number_in_a_query_is_refused(self):
        cookie, _ = self.http_log_in()
        for path, field in (("/api/chroot/rules?first=abc", "first"), ("/api/chroot/rules?limit=-1", "limit"),
                            ("/api/ftp/shares?option=zz", "option")):
            with self.subTest(path=path):
                status, _, body = self.http("GET", path, headers={"Cookie": cookie})
                self.assertEqual(status, 400, body[:200])
                self.assertIn(field + "=", body)

    def test_an_option_refused_for_its_name_shows_the_message(self):
        cookie, csrf = self.http_log_in()
        for fields in ({"name": "bogus", "value": "1"}, {"value": "1"}):
            with self.subTest(fields=fields):
                status, headers, _ = self.http("POST", "/ftp/option", dict(fields, csrf=csrf), {"Cookie": cookie})
                self.assertEqual((status, headers["Location"]), (303, "/ftp"))
                _, _, body = self.http("GET", "/ftp", headers={"Cookie": cookie})
                self.assertTrue("unknown FTP option" in body, "the refusal is shown")
                _, _, again = self.http("GET", "/ftp", headers={"Cookie": cookie})
                self.assertFalse("unknown FTP option" in again, "the refusal is shown once")

    def test_a_rule_file_that_cannot_be_read_is_not_shown_as_empty(self):
        os.remove(self.root + RULE_FILE)
        os.mkdir(self.root + RULE_FILE)
        cookie, _ = self.http_log_in()
        _, _, page = self.http("GET", "/chroot", headers={"Cookie": cookie})
        self.assertIn("cannot read " + RULE_FILE, page)
        for empty in ("The rule file holds no lines", "No user has a home rule"):
            self.assertFalse(empty in page, empty)

    def test_a_server_file_that_cannot_be_read_is_a_failure_and_a_fifo_never_blocks(self):
        cookie, _ = self.http_log_in()
        path = self.root + "/etc/opentftp.ini"
        if os.path.exists(path):
            os.remove(path)
        os.mkfifo(path)
        status, _, body = self.http("GET", "/api/tftp/server-file", headers={"Cookie": cookie})
        self.assertNotEqual(status, 200, body[:200])
        self.assertIn("cannot read /etc/opentftp.ini: not a regular file", body)
        _, _, page = self.http("GET", "/tftp", headers={"Cookie": cookie})
        self.assertIn("cannot read /etc/opentftp.ini", page)

    def test_a_stop_signal_as_soon_as_it_listens_ends_it_cleanly(self):
        # The moment just after the console says where it listens is the
        # one in which a stop used to be lost or to kill it.
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                console = subprocess.Popen([console_fixture.CONSOLE, "--root", self.root, "--port", "0"],
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                self.assertIn("listening on", console.stdout.readline())
                console.terminate()
                try:
                    status = console.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    console.kill()
                    status = console.wait()
                console.stdout.close()
                self.assertEqual(status, 0)


if __name__ == "__main__":
    console_fixture.main()
