"""Every view checked like a product, at a desktop's width and a phone's
(390 px): axe-core finds no serious or critical accessibility violation,
nothing scrolls sideways, and a screenshot of each is kept."""

import os

from selenium.webdriver.common.by import By

import console_fixture
from console_fixture import ConsoleTest

AXE = os.environ.get("QELO_AXE_SCRIPT", "/usr/local/share/qeloftp-test/node_modules/axe-core/axe.min.js")
WIDTHS = (1280, 390)
RULE_FILE = "/usr/qelo/etc/ftpchrootrule.conf"


class AccessibilityTest(ConsoleTest):
    def setUp(self):
        super().setUp()
        self.assertTrue(os.path.isfile(AXE), AXE + " is missing (scripts/install-axe.sh installs it)")
        with open(AXE) as script:
            self.axe = script.read()
        # A finding and a home rule, so that the rules view shows both.
        with open(self.root + RULE_FILE, "a") as rules:
            rules.write("group:201:/NoSuchShare\nuser:1001:/home\n")

    def set_width(self, width):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": 900, "deviceScaleFactor": 1, "mobile": width < 600})

    def serious_violations(self):
        """axe-core's serious and critical violations on the page, as text."""
        self.driver.execute_script(self.axe)
        self.driver.set_script_timeout(60)
        result = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations), e => done(String(e)));")
        self.assertIsInstance(result, list, result)
        return ["%s (%s): %s" % (violation["id"], violation["impact"],
                                 "; ".join(node["html"][:120] for node in violation["nodes"][:3]))
                for violation in result if violation["impact"] in ("serious", "critical")]

    def sideways_overflow(self):
        return self.driver.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth;")

    def check_view(self, name):
        for width in WIDTHS:
            with self.subTest(view=name, width=width):
                self.set_width(width)
                self.assertEqual(self.serious_violations(), [])
                self.assertLessEqual(self.sideways_overflow(), 0, "the page scrolls sideways")
                self.screenshot("%s-%d" % (name, width))

    def test_every_view_at_both_widths(self):
        self.open("/login")
        self.check_view("login")
        self.log_in()
        for path in ("/ftp", "/chroot", "/chroot?check=1", "/sftp", "/tftp", "/services", "/audit"):
            self.open(path)
            self.check_view(path.strip("/").replace("?check=1", "-checked"))
        # The page that asks before rules are removed.
        self.open("/chroot")
        self.click("form[action='/chroot/clear'] button")
        self.assertEqual(self.heading(), "Confirm")
        self.check_view("chroot-confirm")
        # A refused form, its fields marked.
        self.open("/ftp")
        self.fill("ftp-record-port", "abc")
        self.submit("ftp-record")
        self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, "tr.refused"))
        self.check_view("ftp-refused")


if __name__ == "__main__":
    console_fixture.main()
