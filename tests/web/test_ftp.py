"""FTP settings changed in the page are stored as qeloftpctl sees them; a
refused value shows the tool's message beside its field and stores
nothing."""

from selenium.webdriver.common.by import By

import console_fixture
from console_fixture import ConsoleTest


class FtpTest(ConsoleTest):
    def stored_port(self):
        status, shown = self.ctl("ftp", "show")
        self.assertEqual(status, 0)
        return shown["port"]

    def test_port_changed_in_the_page_is_stored_and_a_refused_one_is_not(self):
        self.log_in()
        self.open("/ftp")
        self.fill("ftp-record-port", "2121")
        self.submit("ftp-record")
        self.assertIn("FTP settings stored", self.notice())
        self.assertEqual(self.stored_port(), 2121)
        self.assertEqual(self.driver.find_element(By.ID, "ftp-record-port").get_attribute("value"), "2121")

        for refused in ("abc", "70000"):
            with self.subTest(port=refused):
                self.fill("ftp-record-port", refused)
                self.submit("ftp-record")
                message = self.driver.find_element(By.CSS_SELECTOR, "#ftp-record tr.refused .error").text
                self.assertTrue(message.startswith("port='" + refused + "': "), message)
                self.assertEqual(self.stored_port(), 2121)
        self.screenshot("ftp-refused")

    def test_a_refused_form_keeps_every_value_and_a_reload_posts_nothing(self):
        self.log_in()
        self.open("/ftp")
        typed = {"port": "2121", "max_conn_per_ip": "many", "high_port": "70000"}
        for name, value in typed.items():
            self.fill("ftp-record-" + name, value)
        self.submit("ftp-record")
        for name, value in typed.items():
            with self.subTest(field=name):
                self.assertEqual(self.driver.find_element(By.ID, "ftp-record-" + name).get_attribute("value"), value)
        refused = {row.find_element(By.TAG_NAME, "label").text
                   for row in self.driver.find_elements(By.CSS_SELECTOR, "#ftp-record tr.refused")}
        self.assertEqual(len(refused), 2, refused)
        self.assertEqual(self.stored_port(), 21)
        self.screenshot("ftp-refused-kept")
        # The refusal came by a redirect: a reload asks for the view again
        # and posts nothing.
        self.driver.refresh()
        self.assert_no_alert()
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#ftp-record tr.refused"), [])
        with open(self.root + "/var/log/qelo/audit.log") as audit:
            self.assertEqual(len(audit.readlines()), 1, "one refused change recorded, not two")

    def test_fields_are_words_with_units_and_help_in_groups(self):
        self.log_in()
        self.open("/ftp")
        legends = [legend.text for legend in self.driver.find_elements(By.CSS_SELECTOR, "#ftp-record legend")]
        self.assertEqual(legends, ["Connection", "Anonymous access", "Passive mode", "Limits", "TLS", "Logging"])
        for name, label, unit in (("max_upload_rate", "Upload rate limit", "KB/s"),
                                  ("max_conn_per_ip", "Connections per client address", "connections"),
                                  ("trans_ext_ip", "External address in passive replies", None)):
            with self.subTest(field=name):
                field = self.driver.find_element(By.ID, "ftp-record-" + name)
                row = field.find_element(By.XPATH, "ancestor::tr")
                self.assertEqual(row.find_element(By.TAG_NAME, "label").text, label)
                units = [span.text for span in row.find_elements(By.CSS_SELECTOR, ".unit")]
                self.assertEqual(units, [unit] if unit else [])
                self.assertTrue(row.find_element(By.CSS_SELECTOR, ".help").text)
        # The two passive ranges are told apart.
        self.assertIn("both 0", self.driver.find_element(By.CSS_SELECTOR, "#ftp-pasv-range + p.hint").text)
        self.open("/services")
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#services .badge")), 4)

    def test_single_option_is_stored_and_a_refused_one_is_not(self):
        self.log_in()
        self.open("/ftp")
        self.fill("option-timeout-value", "600")
        self.submit("option-timeout")
        self.assertIn("Option timeout stored", self.notice())
        self.fill("option-timeout-value", "0")
        self.submit("option-timeout")
        self.assertIn("timeout='0'", self.driver.find_element(By.CSS_SELECTOR, "#ftp-options .error").text)
        self.assertEqual(self.ctl("ftp", "option", "get", "timeout")[1]["value"], 600)


if __name__ == "__main__":
    console_fixture.main()
