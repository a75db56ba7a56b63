"""A stored value that holds markup is shown as text and runs nothing."""

from selenium.webdriver.common.by import By

import console_fixture
from console_fixture import ConsoleTest

SCRIPT = "<script>alert(1)</script>"


class MarkupTest(ConsoleTest):
    def setUp(self):
        super().setUp()
        # Stored behind the tool's back, as another program of the appliance
        # might have written it.
        settings = self.root + "/etc/qeloinfo.conf"
        with open(settings) as file:
            text = file.read()
        with open(settings, "w") as file:
            file.write(text.replace("ftpanonymousroot=/share/Public", "ftpanonymousroot=" + SCRIPT))

    def test_anonymous_root_holding_a_script_is_shown_as_text(self):
        self.log_in()
        self.open("/ftp")
        self.assert_no_alert()
        self.assertEqual(self.driver.find_element(By.ID, "ftp-record-anonymous_root").get_attribute("value"), SCRIPT)
        self.assertNotIn(SCRIPT, self.driver.page_source.replace("value=\"" + SCRIPT, ""))
        self.screenshot("ftp-markup")

        self.open("/sftp")
        self.assert_no_alert()
        cells = [cell.text for cell in self.driver.find_elements(By.CSS_SELECTOR, "#sftp-settings td")]
        self.assertIn(SCRIPT, cells)
        self.assertEqual(self.driver.execute_script("return document.scripts.length"), 1)
        self.assertEqual(self.browser_errors(), [])


if __name__ == "__main__":
    console_fixture.main()
