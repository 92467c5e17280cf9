#!/usr/bin/env python3
"""Hostile clients against a running gateway on 127.0.0.1 (see gateway_limits.sh).

Each attack is bounded in count and time and prints one line: what was sent, what
the gateway did, its resident memory (VmRSS now, VmHWM peak) beside the idle floor.
"""
import argparse
import json
import os
import socket
import statistics
import subprocess
import threading
import time

KEY = None
ARGS = None


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, rest = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                values[name] = int(rest.split()[0]) // 1024
    return values


def mem_text():
    m = memory(ARGS.pid)
    return f"RSS {m['VmRSS']} MB (peak {m['VmHWM']} MB)"


def connect():
    s = socket.create_connection(("127.0.0.1", ARGS.port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def status_of(data):
    return int(data[9:12]) if data.startswith(b"HTTP/1.1 ") else 0


def exchange(raw, timeout=10, with_body=False):
    """Sends a whole request, reads its answer; (status, seconds[, body])."""
    started = time.monotonic()
    with connect() as s:
        s.settimeout(timeout)
        s.sendall(raw)
        data = b""
        try:
            while chunk := s.recv(65536):
                data += chunk
                if b"\r\n\r\n" in data:
                    head, _, body = data.partition(b"\r\n\r\n")
                    length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
                    if length and len(body) >= length[0]:
                        break
        except (socket.timeout, ConnectionResetError):
            pass
    if with_body:
        return status_of(data), time.monotonic() - started, data.partition(b"\r\n\r\n")[2]
    return status_of(data), time.monotonic() - started


def request(method, path, headers=(), body=b""):
    lines = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1", "Connection: close"] + list(headers)
    if body or method == "POST":
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def wait_closed(sockets, deadline):
    """Seconds until each socket was closed by the gateway (None: still open at the deadline)."""
    started = time.monotonic()
    closed = {}
    while len(closed) < len(sockets) and time.monotonic() < deadline:
        for i, s in enumerate(sockets):
            if i in closed:
                continue
            s.setblocking(False)
            try:
                if s.recv(65536) == b"":
                    closed[i] = time.monotonic() - started
            except BlockingIOError:
                pass
            except OSError:
                closed[i] = time.monotonic() - started
        time.sleep(0.05)
    return [closed.get(i) for i in range(len(sockets))]


def long_paths():
    count = 5000
    statuses = {}
    for i in range(count):
        path = f"/%66unctions/v1/{i}-" + "x" * 2000
        status, _ = exchange(request("POST", path, body=b" " * (20 * 1024)))
        statuses[status] = statuses.get(status, 0) + 1
    print(f"long paths: {count} requests with 2 KB unknown paths and 20 KiB bodies, answers {statuses}; {mem_text()}")


def unfinished_bodies():
    count, declared, sent = 40, 8 * 1024 * 1024 - 4096, 8 * 1024 * 1024 - 8192
    sockets = []
    refused = 0
    chunk = b" " * (256 * 1024)
    for i in range(count):
        s = connect()
        s.sendall(request("POST", "/rest/v1/journal_entries", body=b"")[:-len(b"Content-Length: 0\r\n\r\n")]
                  + f"Content-Length: {declared}\r\n\r\n".encode())
        s.settimeout(2)
        try:
            left = sent
            while left > 0:
                left -= s.send(chunk[:min(left, len(chunk))])
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            refused += 1
        sockets.append(s)
    time.sleep(1)
    text = mem_text()
    closed = wait_closed(sockets, time.monotonic() + 2)
    print(f"unfinished bodies: {count} connections each holding {sent // (1024 * 1024)} MiB of an unfinished body; "
          f"{sum(c is not None for c in closed)} cut off (refused while sending: {refused}); {text}")
    for s in sockets:
        s.close()


def connection_cap():
    count = 200
    sockets = [connect() for _ in range(count)]
    time.sleep(0.5)
    closed = wait_closed(sockets, time.monotonic() + 1)
    refused = sum(c is not None for c in closed)
    status, _ = exchange(request("GET", "/storage/v1/object/public/KerbNote%20Companion/companion-version.json"))
    held = [s for s, c in zip(sockets, closed) if c is None]
    started = time.monotonic()
    later = wait_closed(held, started + 45)
    freed = [c for c in later if c is not None]
    print(f"connections: {count} idle connections, {refused} refused at once, {len(held)} held; a manifest "
          f"request meanwhile: {status}; the held ones closed after {max(freed) if freed else 'never':.1f} s "
          f"({len(freed)} of {len(held)}); {mem_text()}")
    for s in sockets:
        s.close()


def slow_headers():
    count = 20
    sockets = [connect() for _ in range(count)]
    started = time.monotonic()
    for s in sockets:
        s.sendall(b"GET /rest/v1/journal_entries HTTP/1.1\r\n")
    closed = [None] * count
    step = 0
    while time.monotonic() < started + 30 and any(c is None for c in closed):
        for i, s in enumerate(sockets):
            if closed[i] is None:
                try:
                    s.sendall(f"X-{step}: 1\r\n".encode())
                except OSError:
                    closed[i] = time.monotonic() - started
        result = wait_closed([s for i, s in enumerate(sockets) if closed[i] is None], time.monotonic() + 1)
        open_ones = [i for i in range(count) if closed[i] is None]
        for i, c in zip(open_ones, result):
            if c is not None:
                closed[i] = time.monotonic() - started
        step += 1
    done = [c for c in closed if c is not None]
    print(f"slow headers: {count} connections sending one header line a second; {len(done)} cut off, "
          f"the last after {max(done) if done else float('nan'):.1f} s; {mem_text()}")
    for s in sockets:
        s.close()


def pair():
    code = subprocess.run([ARGS.dev_backend, "mint-code", "bench-user"], capture_output=True, text=True,
                          check=True).stdout.strip()
    body = json.dumps({"code": code}).encode()
    raw = request("POST", "/functions/v1/redeem_pairing_code",
                  [f"apikey: {KEY}", f"Authorization: Bearer {KEY}", "Content-Type: application/json"], body)
    status, _, answer = exchange(raw, with_body=True)
    return json.loads(answer)["access_token"]


def psql(sql, background=False):
    command = [ARGS.dev_backend, "psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql]
    if background:
        return subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout.strip()


def stalled_database():
    token = pair()
    headers = [f"apikey: {KEY}", f"Authorization: Bearer {token}"]
    holder = psql("begin; lock table public.linked_accounts in access exclusive mode; select pg_sleep(20); commit;",
                  background=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and psql(
            "select count(*) from pg_locks where relation = 'public.linked_accounts'::regclass "
            "and mode = 'AccessExclusiveLock' and granted") != "1":
        time.sleep(0.2)
    results = {}

    def manifest():
        time.sleep(0.3)
        results["manifest"] = exchange(request("GET", "/storage/v1/object/public/KerbNote%20Companion/"
                                                      "companion-version.json"), timeout=30)

    thread = threading.Thread(target=manifest)
    thread.start()
    results["table"] = exchange(request("GET", "/rest/v1/linked_accounts", headers), timeout=30)
    thread.join()
    holder.kill()
    holder.wait()
    print(f"stalled database: a read of a locked table answered {results['table'][0]} after "
          f"{results['table'][1]:.1f} s; the manifest asked meanwhile answered {results['manifest'][0]} after "
          f"{results['manifest'][1]:.1f} s (the lock was held 20 s)")


def pairing_attempts():
    rows = 500000
    psql("delete from public.pairing_attempts; insert into public.pairing_attempts (client, attempted_at) "
         f"select 'bench-' || (g % 5000), now() - interval '2 hours' + g * interval '10 ms' "
         f"from generate_series(1, {rows}) g; analyze public.pairing_attempts;")
    psql("update public.pairing_attempts set attempted_at = now() - interval '1 hour' "
         "where attempted_at > now() - interval '11 minutes'")
    times, floor = [], []
    for i in range(4):
        _, seconds = exchange(request("POST", "/functions/v1/redeem_pairing_code",
                                      [f"apikey: {KEY}", f"Authorization: Bearer {KEY}"],
                                      json.dumps({"code": "00000" + str(i)}).encode()))
        times.append(seconds * 1000)
        _, seconds = exchange(request("GET", "/rest/v1/nothing"))
        floor.append(seconds * 1000)
    plan = psql("explain delete from public.pairing_attempts where attempted_at < now() - interval '1 day'")
    scan = [line.strip() for line in plan.splitlines() if "Scan" in line][0]
    print(f"pairing attempts: a wrong code with {rows} recent attempts stored: median {statistics.median(times):.1f} ms "
          f"(a 404 in the same run: {statistics.median(floor):.1f} ms); clean-up plan: {scan}")
    psql("delete from public.pairing_attempts")


def main():
    global ARGS, KEY
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--dev-backend", required=True)
    ARGS = parser.parse_args()
    KEY = os.environ.get("KN_PUBLISHABLE_KEY") or build_publishable_key()
    print(f"idle floor: {mem_text()}")
    for attack in (long_paths, unfinished_bodies, slow_headers, connection_cap, stalled_database, pairing_attempts):
        attack()


def build_publishable_key():
    # The key the build was made with, as the gateway defaults to it.
    header = os.path.join(os.environ["KN_BUILD_DIR"], "generated", "build_config.h")
    with open(header) as text:
        for line in text:
            if "KN_PUBLISHABLE_KEY" in line and '"' in line:
                return line.split('"')[1]
    raise SystemExit("no publishable key in " + header)


if __name__ == "__main__":
    main()
