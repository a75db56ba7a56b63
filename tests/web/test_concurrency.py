"""Eight clients at once, one of them changing the settings and the rule
file while the others read: every read is answered whole, every change is
stored and none is lost, and no answer takes longer than a bound far above
what a request needs."""

import json
import threading
import time

import console_fixture
from console_fixture import ConsoleTest

RULE_FILE = "/usr/qelo/etc/ftpchrootrule.conf"
READERS = 7
READS_PER_READER = 25
CHANGES = 20
# A bound for one answer that no request comes near on a busy machine; it
# catches a request left waiting behind others, not a slow one.
SLOWEST_ANSWER_SECONDS = 20.0

READ_PATHS = ("/api/ftp", "/api/chroot/rules?first=0&limit=50", "/api/chroot/explain?user=alice", "/chroot",
              "/api/tftp")


class ConcurrencyTest(ConsoleTest):
    def setUp(self):
        super().setUp()
        # A rule file of some size, so that reads of it take a while.
        with open(self.root + RULE_FILE, "a") as rules:
            for index in range(5000):
                rules.write("user:%d:/Public/generated%d\n" % (40000 + index, index))

    def timed(self, method, path, fields=None, headers=None):
        started = time.monotonic()
        answer = self.http(method, path, fields, headers)
        return answer, time.monotonic() - started

    def test_readers_and_a_writer_at_once_lose_nothing_and_wait_for_no_one(self):
        cookie, csrf = self.http_log_in()
        problems = []
        slowest = [0.0]
        lock = threading.Lock()

        def note(problem):
            with lock:
                problems.append(problem)

        def took(seconds):
            with lock:
                slowest[0] = max(slowest[0], seconds)

        def reader(number):
            for index in range(READS_PER_READER):
                path = READ_PATHS[(number + index) % len(READ_PATHS)]
                (status, _, body), seconds = self.timed("GET", path, headers={"Cookie": cookie})
                took(seconds)
                if status != 200:
                    note("%s answered %d: %s" % (path, status, body[:200]))
                elif path.startswith("/api/"):
                    json.loads(body)  # whole, not cut short
                elif not body.rstrip().endswith("</html>"):
                    note(path + " answered a page cut short")

        def writer():
            for index in range(CHANGES):
                if index % 2 == 0:
                    change = ("/api/chroot/add", {"kind": "user", "account": str(50000 + index),
                                                  "target": "/Public/written%d" % index, "place": "last"})
                else:
                    change = ("/api/ftp", {"max_upload_rate": str(100 + index)})
                (status, _, body), seconds = self.timed("POST", change[0], change[1],
                                                        {"Cookie": cookie, "X-CSRF-Token": csrf})
                took(seconds)
                if status != 200:
                    note("%s answered %d: %s" % (change[0], status, body[:200]))

        clients = [threading.Thread(target=reader, args=(number,)) for number in range(READERS)]
        clients.append(threading.Thread(target=writer))
        for client in clients:
            client.start()
        for client in clients:
            client.join()

        self.assertEqual(problems, [])
        self.assertLess(slowest[0], SLOWEST_ANSWER_SECONDS)
        with open(self.root + RULE_FILE) as rules:
            lines = rules.read().splitlines()
        for index in range(0, CHANGES, 2):
            self.assertIn("user:%d:/Public/written%d" % (50000 + index, index), lines)
        self.assertEqual(len([line for line in lines if line.startswith("user:4")]), 5000)
        status, shown = self.ctl("ftp", "show")
        self.assertEqual(status, 0)
        self.assertEqual(shown["max_upload_rate"], 100 + CHANGES - 1)


if __name__ == "__main__":
    console_fixture.main()
