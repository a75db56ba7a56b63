"""Chroot rules in the page: a group rule added for carol changes what
explain carol shows; the check's findings stand beside their lines."""

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import console_fixture
from console_fixture import ConsoleTest


class ChrootTest(ConsoleTest):
    def explain(self, user):
        self.open("/chroot")
        self.fill("chroot-explain-user", user)
        self.click("#chroot-explain button")
        return self.driver.find_element(By.ID, "chroot-explain-result").text

    def add_rule(self, kind, account, target, place):
        Select(self.driver.find_element(By.ID, "chroot-add-kind")).select_by_value(kind)
        self.fill("chroot-add-account", account)
        self.fill("chroot-add-target", target)
        Select(self.driver.find_element(By.ID, "chroot-add-place")).select_by_value(place)
        self.submit("chroot-add")

    def test_group_rule_for_carol_changes_her_explanation(self):
        self.log_in()
        before = self.explain("carol")
        self.assertIn("group:201:/Media/ftp", before)
        self.assertNotIn("group:100:/Public", before)

        # everyone (gid 100) is one of carol's groups; put first, its rule wins.
        self.add_rule("group", "everyone", "/Public", "first")
        self.assertIn("Rule group:100:/Public added", self.notice())
        self.assertEqual(self.ctl("chroot", "path", "carol")[1]["path"], "/share/Public")

        after = self.explain("carol")
        self.assertIn("group:100:/Public", after)
        self.assertIn("/share/Public", after)
        self.screenshot("chroot-explain")

    def test_refused_rule_shows_the_message_and_stores_nothing(self):
        self.log_in()
        self.open("/chroot")
        for kind, account, target in (("group", "no-such-group", "/Public"), ("user", "alice", "")):
            with self.subTest(account=account, target=target):
                self.add_rule(kind, account, target, "last")
                self.assertTrue(self.driver.find_element(By.CSS_SELECTOR, "#chroot-add-section .error").text)
        with open(self.root + "/usr/qelo/etc/ftpchrootrule.conf") as rules:
            self.assertEqual(rules.read(), open(console_fixture.SAMPLE_ROOT + "/usr/qelo/etc/ftpchrootrule.conf").read())

    def test_findings_stand_beside_their_lines(self):
        with open(self.root + "/usr/qelo/etc/ftpchrootrule.conf", "w") as rules:
            rules.write("user:1000:/home\nuser:1000:/Projects\ngroup:201:/NoSuchShare\n")
        self.log_in()
        self.open("/chroot")
        rows = {row.find_element(By.CSS_SELECTOR, "td.number").text: row.text
                for row in self.driver.find_elements(By.CSS_SELECTOR, "#chroot-rules tbody tr")}
        self.assertEqual(sorted(rows), ["1", "2", "3"])
        self.assertNotIn("shadowed", rows["1"])
        self.assertIn("shadowed", rows["2"])
        self.assertIn("missing_share", rows["3"])
        self.screenshot("chroot-findings")


if __name__ == "__main__":
    console_fixture.main()
