"""Every view renders for an administrator, with the console's own style
sheet and script allowed by its Content-Security-Policy and nothing
refused; a screenshot of each is kept."""

from selenium.webdriver.common.by import By

import console_fixture
from console_fixture import ConsoleTest

VIEWS = [
    ("/ftp", "FTP", "ftp-record"),
    ("/chroot", "Chroot rules", "chroot-rules"),
    ("/sftp", "SFTP", "sftp-settings"),
    ("/tftp", "TFTP", "tftp-settings-section"),
    ("/services", "Services", "services"),
]


class ViewsTest(ConsoleTest):
    def test_every_view_renders_under_the_policy(self):
        self.open("/login")
        self.screenshot("login")
        self.log_in()
        for path, title, part in VIEWS:
            with self.subTest(view=path):
                self.open(path)
                self.assertEqual(self.heading(), title)
                self.assertTrue(self.driver.find_element(By.ID, part).is_displayed())
                self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "p.error"), [])
                self.screenshot(path.strip("/"))
                self.assertEqual(self.browser_errors(), [])

    def test_every_answer_carries_the_security_headers(self):
        for path in ("/login", "/console.css", "/console.js", "/ftp", "/api/ftp", "/no-such-page"):
            with self.subTest(path=path):
                _, headers, _ = self.http("GET", path)
                policy = headers["Content-Security-Policy"]
                for directive in ("default-src 'none'", "script-src 'self'", "style-src 'self'",
                                  "form-action 'self'", "frame-ancestors 'none'", "base-uri 'none'"):
                    self.assertIn(directive, policy)
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")

    def test_views_need_a_login(self):
        self.open("/chroot")
        self.assertEqual(self.heading(), "Log in")
        self.assertEqual(self.http("GET", "/api/chroot/check")[0], 401)


if __name__ == "__main__":
    console_fixture.main()
