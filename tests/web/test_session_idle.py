"""The services view's status refresh does not keep an idle session alive:
polling the status endpoint the way the page's script does, for longer than
the idle time-out, still ends the session at that time-out.

The shortest idle time-out the console takes is one minute, so this test
waits a little over a minute; it is a CTest entry of its own and runs beside
the others."""

import time

import console_fixture
from console_fixture import ConsoleTest

IDLE_MINUTES = 1
# What the page's script sends with each round of its refresh.
REFRESH = {"Accept": "application/json", "X-Qeloftp-Refresh": "1"}


class SessionIdleTest(ConsoleTest):
    console_arguments = ["--idle-timeout", str(IDLE_MINUTES)]

    def status(self, cookie, headers):
        return self.http("GET", "/api/service?service=ftpd", headers=dict(headers, Cookie=cookie))[0]

    def test_status_polling_does_not_keep_an_idle_session(self):
        polled, _ = self.http_log_in()
        used, _ = self.http_log_in()
        self.assertEqual(self.status(polled, REFRESH), 200)
        # Poll like the page (every 5 s) until well past the time-out; the
        # other session is used by its user meanwhile and stays.
        deadline = time.monotonic() + IDLE_MINUTES * 60 + 10
        while time.monotonic() < deadline:
            time.sleep(5)
            self.status(polled, REFRESH)
            self.assertEqual(self.status(used, {"Accept": "application/json"}), 200)
        self.assertEqual(self.status(polled, REFRESH), 401)
        # Gone for every request, not only the refresh's.
        self.assertEqual(self.status(polled, {"Accept": "application/json"}), 401)
        self.assertEqual(self.status(used, REFRESH), 200)


if __name__ == "__main__":
    console_fixture.main()
