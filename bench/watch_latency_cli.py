#!/usr/bin/env python3
"""Latency of `kerbnote-companion-cli watch` end to end: from the close of a
result file to the line the command prints for it.

Writes FILES result files into a temporary folder the way the game does
(several writes with pauses, then close), one after the other, each after the
report of the one before, and compares the close time with the time stamp the
command prints (both from the system clock of this machine).

Usage: bench/watch_latency_cli.py [cli] [files]
"""
import datetime
import os
import statistics
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
cli = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/tools/kerbnote-companion-cli")
files = int(sys.argv[2]) if len(sys.argv) > 2 else 20
writes, pause, chunk = 5, 0.020, b"x" * 16384

with tempfile.TemporaryDirectory() as folder:
    watch = subprocess.Popen([cli, "watch", folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        time.sleep(0.5)
        latencies = []
        for i in range(files):
            path = os.path.join(folder, f"2024_05_01_{i:02d}_00_00-00R1.xml")
            with open(path, "wb", buffering=0) as f:
                for w in range(writes):
                    f.write(chunk)
                    if w + 1 < writes:
                        time.sleep(pause)
            closed = time.time()
            line = watch.stdout.readline().rstrip("\n")
            stamp, reported = line.split("\t", 1)
            if reported != path:
                sys.exit(f"unexpected report: {line}")
            when = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
            latencies.append((when.timestamp() - closed) * 1000)
            time.sleep(0.1)
    finally:
        watch.terminate()
        watch.wait()

for i, latency in enumerate(latencies):
    print(f"{i:4d}  {latency:8.2f}")
print(f"files {files}, {writes} writes of {len(chunk)} bytes {pause * 1000:.0f} ms apart each")
print(f"median {statistics.median(latencies):.2f} ms, worst {max(latencies):.2f} ms, best {min(latencies):.2f} ms")
