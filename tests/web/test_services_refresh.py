"""The services view's refresh: states shown as badges, and when the
session is gone the page says so instead of showing the old states."""

import re

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import console_fixture
from console_fixture import ConsoleTest


class ServicesRefreshTest(ConsoleTest):
    def test_a_session_gone_is_said_and_no_old_state_is_shown(self):
        self.log_in()
        self.open("/services")
        badges = self.driver.find_elements(By.CSS_SELECTOR, "#services td[data-field] .badge")
        self.assertEqual(len(badges), 4)
        # The session ends behind the page's back (as at its idle time-out).
        cookie = "qeloftp_session=" + self.session_cookie()
        csrf = re.search(r'name="csrf" value="([0-9a-f]{64})"', self.driver.page_source).group(1)
        self.assertEqual(self.http("POST", "/logout", {"csrf": csrf}, {"Cookie": cookie})[0], 303)
        # The refresh runs every 5 s; a generous wait for its next round.
        WebDriverWait(self.driver, 30).until(lambda driver: driver.find_elements(By.ID, "session-ended"))
        self.assertIn("session has ended", self.driver.find_element(By.ID, "session-ended").text)
        states = {cell.text for cell in self.driver.find_elements(By.CSS_SELECTOR, "#services td[data-field]")}
        self.assertEqual(states, {"unknown"})
        self.screenshot("services-session-ended")


if __name__ == "__main__":
    console_fixture.main()
