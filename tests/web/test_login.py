"""Logging in: only an administrator with the right password; failed logins
slowed down per address."""

import os
import time

from selenium.webdriver.common.by import By

import console_fixture
from console_fixture import ADMIN, ConsoleTest


class LoginTest(ConsoleTest):
    def test_wrong_password_is_refused_and_an_administrator_logs_in(self):
        self.log_in(ADMIN[0], "not-the-password")
        self.assertEqual(self.heading(), "Log in")
        self.assertIn("Wrong user name or password", self.driver.find_element(By.CSS_SELECTOR, "p.error").text)
        self.screenshot("login-refused")
        self.open("/ftp")
        self.assertEqual(self.heading(), "Log in", "a refused login opened no session")

        self.log_in()
        self.assertEqual(self.heading(), "FTP")
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "header .user").text, "admin")
        cookie = self.driver.get_cookie("qeloftp_session")
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie["sameSite"], "Strict")
        self.assertEqual(len(cookie["value"]), 64)

    def test_an_account_outside_the_administrators_group_is_refused(self):
        self.log_in("alice", "alice-secret")
        self.assertEqual(self.heading(), "Log in")

    def test_a_directory_account_in_the_administrators_group_logs_in(self):
        # The platform looks accounts up in the local files, then the
        # directory's: CORP+erin's primary group is the administrators'.
        domain_passwd = os.path.join(self.root, "usr/qelo/etc/domain/passwd")
        with open(domain_passwd) as f:
            users = f.read()
        with open(domain_passwd, "w") as f:
            f.write(users.replace("CORP+erin:x:1000001:1000513:", "CORP+erin:x:1000001:0:"))
        status, headers, _ = self.http("POST", "/login", {"user": "CORP+erin", "password": "erin-secret"})
        self.assertEqual(status, 303)
        self.assertIn("qeloftp_session=", headers["Set-Cookie"])

    def test_log_out_ends_the_session(self):
        self.log_in()
        token = self.session_cookie()
        self.click("form.logout button")
        self.assertEqual(self.heading(), "Log in")
        status, _, _ = self.http("GET", "/api/ftp", headers={"Cookie": "qeloftp_session=" + token})
        self.assertEqual(status, 401)

    def test_failed_logins_close_the_door_for_a_growing_while(self):
        wrong = {"user": ADMIN[0], "password": "guess"}
        statuses = [self.http("POST", "/login", wrong)[0] for _ in range(4)]
        self.assertEqual(statuses, [401] * 4)
        status, headers, body = self.http("POST", "/login", {"user": ADMIN[0], "password": ADMIN[1]})
        self.assertEqual(status, 429, "the right password inside the window is refused too")
        self.assertIn("try again in", body)
        time.sleep(int(headers["Retry-After"]) + 0.2)
        status, headers, _ = self.http("POST", "/login", {"user": ADMIN[0], "password": ADMIN[1]})
        self.assertEqual(status, 303)
        self.assertIn("qeloftp_session=", headers["Set-Cookie"])


if __name__ == "__main__":
    console_fixture.main()
