"""A change needs the session's CSRF token, the console's own Origin and
Host; anything else is refused and stores nothing."""

import re

import console_fixture
from console_fixture import ConsoleTest


class CsrfTest(ConsoleTest):
    def setUp(self):
        super().setUp()
        self.log_in()
        self.open("/ftp")
        self.cookie = "qeloftp_session=" + self.session_cookie()
        self.csrf = re.search(r'name="csrf" value="([0-9a-f]{64})"', self.driver.page_source).group(1)

    def stored_port(self):
        return self.ctl("ftp", "show")[1]["port"]

    def post_port(self, port, with_token=True, **headers):
        fields = {"port": str(port)}
        if with_token:
            fields["csrf"] = self.csrf
        return self.http("POST", "/ftp", fields, dict({"Cookie": self.cookie}, **headers))[0]

    def test_changes_without_the_token_or_from_elsewhere_are_refused(self):
        refused = {
            "no token": self.post_port(2121, with_token=False),
            "wrong token": self.http("POST", "/ftp", {"port": "2121", "csrf": "0" * 64}, {"Cookie": self.cookie})[0],
            "other origin": self.post_port(2121, Origin="http://evil.example"),
            "other host": self.post_port(2121, Host="evil.example:%d" % self.port),
            "api without token": self.http("POST", "/api/ftp", {"port": "2121"}, {"Cookie": self.cookie})[0],
        }
        self.assertEqual(refused, {reason: 403 for reason in refused})
        self.assertEqual(self.stored_port(), 21)

    def test_the_same_change_with_token_and_own_origin_is_stored(self):
        self.assertEqual(self.post_port(2121, Origin=self.url), 303)
        self.assertEqual(self.stored_port(), 2121)
        status, _, _ = self.http("POST", "/api/ftp", {"port": "2122"},
                                 {"Cookie": self.cookie, "X-CSRF-Token": self.csrf})
        self.assertEqual(status, 200)
        self.assertEqual(self.stored_port(), 2122)


if __name__ == "__main__":
    console_fixture.main()
