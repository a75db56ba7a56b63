"""TFTP from the page: settings stored with a preview of the server file,
and the service started so that qeloftpctl tftp status says it runs."""

import os

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import console_fixture
from console_fixture import ConsoleTest, free_port


class TftpTest(ConsoleTest):
    # The sample root's launcher serves on QELO_TFTP_PORT.
    console_environment = {"QELO_TFTP_PORT": str(free_port(console_fixture.socket.SOCK_DGRAM))}

    def setUp(self):
        super().setUp()
        self.served = os.path.join(self.work, "tftpboot")
        os.mkdir(self.served)
        self.addCleanup(self.ctl, "tftp", "stop")

    def test_starting_tftp_from_the_page_makes_it_run(self):
        self.log_in()
        self.open("/tftp")
        Select(self.driver.find_element(By.ID, "tftp-settings-enabled")).select_by_value("yes")
        self.fill("tftp-settings-root", self.served)
        self.submit("tftp-settings")
        self.assertIn("TFTP settings stored", self.notice())
        self.assertIn("qelo_tftproot=" + self.served, self.driver.find_element(By.ID, "tftp-preview").text)
        self.screenshot("tftp-stored")

        self.open("/services")
        self.click("tr[data-service=tftp] form:first-of-type button")
        self.assertEqual(self.notice(), "tftp: started", self.console_output())
        status, shown = self.ctl("tftp", "status")
        self.assertEqual(status, 0)
        self.assertTrue(shown["running"])
        running = self.driver.find_element(By.CSS_SELECTOR, "tr[data-service=tftp] [data-field=running]").text
        self.assertEqual(running, "yes")
        self.screenshot("services-tftp-started")


if __name__ == "__main__":
    console_fixture.main()
