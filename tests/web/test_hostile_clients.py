"""Hostile clients on loopback: bodies past the bound are refused whatever
their encoding, those that need no reading are refused before a byte of
them is read, and slow clients keep nobody else from being answered."""

import socket
import threading
import time

import console_fixture
from console_fixture import ConsoleTest

MIB = 1 << 20


class HostileClientsTest(ConsoleTest):
    def connect(self):
        client = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        self.addCleanup(client.close)
        return client

    def head(self, method, path, *headers):
        lines = [method + " " + path + " HTTP/1.1", "Host: 127.0.0.1:%d" % self.port, *headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    @staticmethod
    def status_of(client):
        """The status of the answer on `client`, None when it closed without one."""
        answer = b""
        try:
            while b"\r\n" not in answer:
                part = client.recv(4096)
                if not part:
                    break
                answer += part
        except (ConnectionResetError, socket.timeout):
            pass
        return int(answer.split(b" ")[1]) if answer.startswith(b"HTTP/1.1 ") else None

    def peak_memory_kib(self):
        with open("/proc/%d/status" % self.console.pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        self.fail("no VmHWM")

    def send_chunks(self, client, megabytes):
        """Sends up to `megabytes` chunks of 1 MiB, fewer once the console
        stops reading; whether it stopped."""
        chunk = b"%x\r\n" % MIB + b"a" * MIB + b"\r\n"
        try:
            for _ in range(megabytes):
                client.sendall(chunk)
            client.sendall(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            return True
        return False

    def test_bodies_that_need_no_reading_are_refused_before_they_are_read(self):
        cookie, csrf = self.http_log_in()
        cases = [
            ("a login of unbounded length", "POST", "/login", ("Transfer-Encoding: chunked",), 411),
            ("a login longer than a login", "POST", "/login", ("Content-Length: %d" % (300 * MIB),), 413),
            ("a change before login", "POST", "/api/ftp", ("Content-Length: 100000",), 401),
            ("a view's change before login", "POST", "/ftp", ("Content-Length: 100000",), 303),
            ("a body past the bound", "POST", "/api/ftp",
             ("Content-Length: %d" % (300 * MIB), "Cookie: " + cookie, "X-CSRF-Token: " + csrf), 413),
            ("a body where none is taken", "GET", "/api/ftp", ("Content-Length: 100000", "Cookie: " + cookie), 400),
        ]
        for name, method, path, headers, status in cases:
            with self.subTest(name):
                client = self.connect()
                # The head alone, of a body longer than what comes with
                # a head: the answer comes without the body.
                client.sendall(self.head(method, path, *headers))
                self.assertEqual(self.status_of(client), status)

    def test_chunked_bodies_past_the_bound_are_refused_and_take_no_memory(self):
        cookie, csrf = self.http_log_in()
        before = self.peak_memory_kib()
        for _ in range(4):
            client = self.connect()
            client.sendall(self.head("POST", "/api/ftp", "Transfer-Encoding: chunked", "Cookie: " + cookie,
                                     "X-CSRF-Token: " + csrf, "Content-Type: application/x-www-form-urlencoded"))
            self.assertTrue(self.send_chunks(client, 64), "the console read 64 MiB of a chunked body")
            self.assertIn(self.status_of(client), (413, None))
        grown = self.peak_memory_kib() - before
        self.assertLess(grown, 64 * 1024, "four refused bodies grew the console by %d KiB" % grown)
        client = self.connect()
        client.sendall(self.head("POST", "/api/ftp", "Transfer-Encoding: chunked", "Cookie: " + cookie,
                                 "X-CSRF-Token: " + csrf, "Content-Type: application/x-www-form-urlencoded") +
                       b"11\r\nmax_conn_per_ip=5\r\n0\r\n\r\n")
        self.assertEqual(self.status_of(client), 200, "a small chunked body is taken")
        self.assertEqual(self.ctl("ftp", "show")[1]["max_conn_per_ip"], 5)

    def test_slow_clients_keep_nobody_else_from_being_answered(self):
        slow = []
        for _ in range(200):
            client = self.connect()
            client.sendall(b"GET /login HTTP/1.1\r\n")
            slow.append(client)
        stop = threading.Event()

        def trickle():
            # One header line a second on each, for at most 30 s.
            for second in range(30):
                if stop.wait(1):
                    return
                for client in slow:
                    try:
                        client.sendall(b"X-Slow-%d: 1\r\n" % second)
                    except OSError:
                        pass

        sender = threading.Thread(target=trickle)
        sender.start()
        try:
            time.sleep(2)
            for _ in range(5):
                started = time.monotonic()
                status, _, _ = self.http("GET", "/login")
                self.assertEqual(status, 200)
                # Generous: without the gate, no answer came for a minute.
                self.assertLess(time.monotonic() - started, 5)
        finally:
            stop.set()
            sender.join()
        # A head that never ends is cut off at its deadline.
        slow[0].settimeout(20)
        self.assertIn(self.status_of(slow[0]), (408, None))


if __name__ == "__main__":
    console_fixture.main()
