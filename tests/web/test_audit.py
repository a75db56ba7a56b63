"""The audit trail: every change made through the console or the tool is a
line of var/log/qelo/audit.log saying when, who, what and the outcome; the
console shows the recent ones; no password appears."""

import os
import re

from selenium.webdriver.common.by import By

import console_fixture
from console_fixture import ADMIN, ConsoleTest

LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (?P<who>[^:]+): (?P<verb>[^:]+): (?P<what>.*): (?P<outcome>ok|refused: .*|failed: .*)$")


class AuditTest(ConsoleTest):
    def audit_lines(self):
        path = self.root + "/var/log/qelo/audit.log"
        if not os.path.exists(path):
            return []
        with open(path) as log:
            return [line.rstrip("\n") for line in log]

    def test_changes_through_the_api_and_the_tool_are_recorded(self):
        cookie, csrf = self.http_log_in()
        headers = {"Cookie": cookie, "X-CSRF-Token": csrf}
        self.assertEqual(self.http("POST", "/api/ftp", {"port": "2121"}, headers)[0], 200)
        self.assertEqual(self.http("POST", "/api/ftp", {"high_port": "70000"}, headers)[0], 400)
        self.assertEqual(self.http("POST", "/api/chroot/delete", {"by": "uid", "id": "1000"}, headers)[0], 200)
        self.assertEqual(self.ctl("ftp", "set", "xfer_log=no")[0], 0)
        who = "qeloftp-web admin from 127.0.0.1"
        expected = [
            (who, "ftp set", "port '21' -> '2121'", "ok"),
            (who, "ftp set", "high_port -> '70000'", "refused: high_port="),
            (who, "chroot delete", "rules of user id '1000': 2 removed", "ok"),
            ("qeloftpctl uid %d" % os.getuid(), "ftp set", "xfer_log 'yes' -> 'no'", "ok"),
        ]
        lines = self.audit_lines()
        self.assertEqual(len(lines), len(expected), lines)
        for line, (who, verb, what, outcome) in zip(lines, expected):
            with self.subTest(line=line):
                match = LINE.match(line)
                self.assertIsNotNone(match, line)
                self.assertEqual((match["who"], match["verb"], match["what"]), (who, verb, what))
                self.assertTrue(match["outcome"].startswith(outcome), line)
        mode = os.stat(self.root + "/var/log/qelo").st_mode
        self.assertEqual(mode & 0o022, 0, "the log's directory is writable by its owner only")

    def test_the_console_shows_recent_changes_and_no_password(self):
        self.log_in()
        self.open("/ftp")
        self.fill("ftp-record-max_conn_per_ip", "7")
        self.submit("ftp-record")
        self.open("/audit")
        entries = [entry.text for entry in self.driver.find_elements(By.CSS_SELECTOR, "ol.audit li")]
        self.assertEqual(len(entries), 1, entries)
        self.assertIn("max_conn_per_ip '10' -> '7': ok", entries[0])
        self.screenshot("audit")
        for text in ("\n".join(self.audit_lines()), self.console_output()):
            self.assertNotIn(ADMIN[1], text)


if __name__ == "__main__":
    console_fixture.main()
