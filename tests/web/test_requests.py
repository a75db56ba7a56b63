"""Requests outside a browser: malformed or hostile input is refused and
stores nothing, and a failure to read is shown as a failure, never as an
empty or default value."""

import console_fixture
from console_fixture import ADMIN, ConsoleTest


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


if __name__ == "__main__":
    console_fixture.main()
