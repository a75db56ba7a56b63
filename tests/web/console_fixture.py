"""The web console's browser tests: a fresh copy of the sample root, the
console on a free port, and headless Chromium driven by Selenium.

Every test gets a directory of its own (the root copy, the browser's
profile, the console's log) that is removed afterwards; the screenshots go
to QELO_WEB_SCREENSHOTS (the build's web-screenshots/) and are kept.
"""

import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

BUILD_DIR = os.environ["QELO_BUILD_DIR"]
SOURCE_DIR = os.environ["QELO_SOURCE_DIR"]
CONSOLE = os.path.join(BUILD_DIR, "bin", "qeloftp-web")
CTL = os.path.join(BUILD_DIR, "bin", "qeloftpctl")
SAMPLE_ROOT = os.path.join(SOURCE_DIR, "examples", "root")
SCREENSHOTS = os.environ.get("QELO_WEB_SCREENSHOTS", os.path.join(BUILD_DIR, "web-screenshots"))
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

ADMIN = ("admin", "admin-secret")


def free_port(kind=socket.SOCK_STREAM):
    """A port of 127.0.0.1 that nothing is bound to right now."""
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ConsoleTest(unittest.TestCase):
    """A console on a root of its own; the browser is started on first use."""

    # Environment of the console beyond the test's own (a TFTP port, ...).
    console_environment = {}
    # Arguments beyond --root and --port.
    console_arguments = []

    def setUp(self):
        for program in (CONSOLE, CTL, CHROMIUM, CHROMEDRIVER):
            self.assertTrue(os.access(program, os.X_OK), program + " is missing (make test installs chromium "
                            "and chromium-driver; the build makes the programs)")
        self.work = tempfile.mkdtemp(prefix="qeloftp-web-test-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.root = os.path.join(self.work, "root")
        # copytree keeps the modes, so the sample root's launchers stay executable.
        shutil.copytree(SAMPLE_ROOT, self.root, symlinks=True)
        # git keeps no mode but the x bit: the shadow file is the root's alone.
        os.chmod(os.path.join(self.root, "etc", "shadow"), 0o600)
        self.console_log = os.path.join(self.work, "console.log")
        self._driver = None
        self._start_console()

    def _start_console(self):
        environment = dict(os.environ, **self.console_environment)
        with open(self.console_log, "w") as log:
            self.console = subprocess.Popen([CONSOLE, "--root", self.root, "--port", "0", *self.console_arguments],
                                            stdout=subprocess.PIPE,
                                            stderr=log, env=environment, text=True)
        self.addCleanup(self._stop_console)
        line = self.console.stdout.readline()
        match = re.search(r"listening on (http://127\.0\.0\.1:(\d+))/", line)
        self.assertIsNotNone(match, "the console did not start: " + line + self.console_output())
        self.url = match.group(1)
        self.port = int(match.group(2))

    def _stop_console(self):
        self.console.terminate()
        try:
            status = self.console.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.console.kill()
            status = self.console.wait()
        self.console.stdout.close()
        # SIGTERM stops it cleanly (in the sanitizer build: without a finding).
        self.assertEqual(status, 0, self.console_output())

    def console_output(self):
        with open(self.console_log) as log:
            return log.read()

    # ------------------------------------------------------------ browser

    @property
    def driver(self):
        if self._driver is None:
            options = webdriver.ChromeOptions()
            options.binary_location = CHROMIUM
            for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--window-size=1280,1000", "--user-data-dir=" + os.path.join(self.work, "profile")):
                options.add_argument(flag)
            if os.geteuid() == 0:
                # Chromium's sandbox refuses to run as root.
                options.add_argument("--no-sandbox")
            options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
            self._driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
            self.addCleanup(self._driver.quit)
        return self._driver

    def open(self, path):
        self.driver.get(self.url + path)

    def log_in(self, user=ADMIN[0], password=ADMIN[1]):
        self.open("/login")
        self.driver.find_element(By.ID, "user").send_keys(user)
        self.driver.find_element(By.ID, "password").send_keys(password)
        self.click("form.login button")

    def heading(self):
        return self.driver.find_element(By.TAG_NAME, "h1").text

    def notice(self):
        return self.driver.find_element(By.CSS_SELECTOR, "p.notice").text

    def fill(self, element_id, text):
        element = self.driver.find_element(By.ID, element_id)
        element.clear()
        element.send_keys(text)

    def click(self, selector):
        """Clicks the button `selector` (CSS) and waits for the page it
        brings."""
        # A mark on the page's window, which the next page's window has not.
        self.driver.execute_script("window.qeloftpTestMark = true;")
        self.driver.find_element(By.CSS_SELECTOR, selector).click()
        # A script run while the old page goes may fail; it is tried again.
        wait = WebDriverWait(self.driver, 30, ignored_exceptions=(WebDriverException,))
        wait.until(lambda driver: driver.execute_script(
            "return window.qeloftpTestMark === undefined && document.readyState === 'complete';"))

    def submit(self, form_id):
        self.click("#" + form_id + " button[type=submit]")

    def screenshot(self, name):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, name + ".png"))

    def assert_no_alert(self):
        with self.assertRaises(NoAlertPresentException):
            self.driver.switch_to.alert.text

    def browser_errors(self):
        """What the page's console said at level SEVERE (a refused script or
        style sheet among them), the browser's own favicon request aside."""
        return [entry["message"] for entry in self.driver.get_log("browser")
                if entry["level"] == "SEVERE" and "favicon.ico" not in entry["message"]]

    def session_cookie(self):
        return self.driver.get_cookie("qeloftp_session")["value"]

    # ------------------------------------------------------------ other clients

    def ctl(self, *words):
        """qeloftpctl --root ROOT --json WORDS: its exit status and its JSON."""
        done = subprocess.run([CTL, "--root", self.root, "--json", *words], capture_output=True, text=True)
        return done.returncode, json.loads(done.stdout) if done.stdout.strip() else None

    def http(self, method, path, fields=None, headers=None):
        """One request from outside the browser: (status, headers, body)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            body = urllib.parse.urlencode(fields) if fields is not None else None
            sent = dict(headers or {})
            if body is not None:
                sent.setdefault("Content-Type", "application/x-www-form-urlencoded")
            connection.request(method, path, body=body, headers=sent)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read().decode("utf-8", "replace")
        finally:
            connection.close()

    def http_log_in(self):
        """Logs in as the administrator outside the browser: the Cookie
        header of the session and its CSRF token."""
        status, headers, _ = self.http("POST", "/login", {"user": ADMIN[0], "password": ADMIN[1]})
        self.assertEqual(status, 303)
        cookie = headers["Set-Cookie"].split(";")[0]
        _, _, page = self.http("GET", "/ftp", headers={"Cookie": cookie})
        return cookie, re.search(r'name="csrf" value="([0-9a-f]{64})"', page).group(1)


def main():
    unittest.main(verbosity=2)
