"""Requests outside a browser: malformed or hostile input is refused and
stores nothing, and a failure to read is shown as a failure, never as an
empty or default value."""

import console_fixture
from console_fixture import ADMIN, ConsoleTest


class RequestsTest(ConsoleTest):
    def test_a_password_followed_by_a_nul_byte_is_not_the_password(self):
        status, _, _ = self.http("POST", "/login", {"user": ADMIN[0], "password": ADMIN[1] + "\0anything"})
        self.assertEqual(status, 401)


if __name__ == "__main__":
    console_fixture.main()
