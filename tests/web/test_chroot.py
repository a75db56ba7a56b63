"""Chroot rules in the page: a group rule added for carol changes what
explain carol shows; the check's findings stand beside their lines."""

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import console_fixture
from console_fixture import ConsoleTest

RULE_FILE = "/usr/qelo/etc/ftpchrootrule.conf"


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
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "ul.findings"), [], "the check runs when asked")
        self.open("/chroot?check=1")
        rows = {row.find_element(By.CSS_SELECTOR, "td.number").text: row.text
                for row in self.driver.find_elements(By.CSS_SELECTOR, "#chroot-rules tbody tr")}
        self.assertEqual(sorted(rows), ["1", "2", "3"])
        self.assertNotIn("shadowed", rows["1"])
        self.assertIn("shadowed", rows["2"])
        self.assertIn("missing_share", rows["3"])
        self.screenshot("chroot-findings")

    def rule_file(self):
        with open(self.root + RULE_FILE) as rules:
            return rules.read()

    def test_deleting_asks_first_and_says_what_it_removed(self):
        with open(self.root + RULE_FILE, "w") as rules:
            rules.write("user:1000:/home\nuser:1000:/Projects\ngroup:201:/Media\n")
        self.log_in()
        self.open("/chroot")
        self.click("form[action='/chroot/delete']:has(input[value='1000']) button")
        self.assertEqual(self.heading(), "Confirm")
        self.assertIn("Delete the 2 rules of uid 1000", self.driver.find_element(By.CSS_SELECTOR, "p.question").text)
        self.assertEqual([item.text for item in self.driver.find_elements(By.CSS_SELECTOR, "ul.doomed li")],
                         ["user:1000:/home", "user:1000:/Projects"])
        self.screenshot("chroot-confirm")
        self.click("a.cancel")
        self.assertIn("user:1000:/home", self.rule_file(), "cancelled: nothing deleted")
        self.click("form[action='/chroot/delete']:has(input[value='1000']) button")
        self.click("#confirm-form button")
        self.assertEqual(self.notice(), "2 rules of uid 1000 deleted.")
        self.assertEqual(self.rule_file(), "group:201:/Media\n")

        self.click("form[action='/chroot/clear'] button")
        self.assertIn("Remove every rule of the rule file (1 rule)",
                      self.driver.find_element(By.CSS_SELECTOR, "p.question").text)
        self.click("#confirm-form button")
        self.assertEqual(self.notice(), "Every rule removed (1 rule).")
        self.assertEqual(self.rule_file(), "")

    def test_a_deletion_of_no_rule_says_nothing_was_deleted(self):
        cookie, csrf = self.http_log_in()
        before = self.rule_file()
        status, headers, _ = self.http("POST", "/chroot/delete", {"by": "uid", "id": "424242", "csrf": csrf},
                                       {"Cookie": cookie})
        self.assertEqual((status, headers["Location"]), (303, "/chroot"))
        _, _, page = self.http("GET", "/chroot", headers={"Cookie": cookie})
        self.assertIn("No rule of uid 424242: nothing deleted.", page)
        self.assertEqual(self.rule_file(), before)

    def test_the_home_list_is_edited_entry_by_entry_never_prefilled(self):
        with open(self.root + RULE_FILE, "w") as rules:
            rules.write("user:1000:/home\nuser:1042:/home\n")
        self.log_in()
        self.open("/chroot")
        users = [item.text for item in self.driver.find_elements(By.CSS_SELECTOR, "ul.home-users li span")]
        self.assertEqual(users, ["alice (uid 1000)", "uid 1042 (no such user)"])
        self.assertEqual(self.driver.find_element(By.ID, "chroot-home-list").get_attribute("value"), "")
        self.fill("chroot-home-add-user", "bob")
        self.submit("chroot-home-add")
        self.assertEqual(self.notice(), "bob added to the home list.")
        self.fill("chroot-home-search", "bo")
        self.click("form[role=search] button")
        users = [item.text for item in self.driver.find_elements(By.CSS_SELECTOR, "ul.home-users li span")]
        self.assertEqual(users, ["bob (uid 1001)"])
        self.assertEqual(self.rule_file(), "user:1000:/home\nuser:1042:/home\nuser:1001:/home\n")


if __name__ == "__main__":
    console_fixture.main()
