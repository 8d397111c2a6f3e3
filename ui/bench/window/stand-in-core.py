#!/usr/bin/env python3
# A stand-in Core for the window benchmark: says hello and ready, answers "tools" with none, and
# answers each question with an answer of a set size (one token), then tokens of a few characters at a
# fixed rate until it is cancelled, stopped, or BENCH_SECONDS have passed (then "done").
# Environment: BENCH_UNIT (file with the answer text to repeat), BENCH_PREFIX_BYTES, BENCH_RATE
# (tokens per second), BENCH_TOKEN_CHARS, BENCH_SECONDS, BENCH_MARK (file: one line when the
# steady stream starts).
import json
import os
import select
import sys
import time

unit = open(os.environ["BENCH_UNIT"], encoding="utf-8").read()
prefix_bytes = int(os.environ.get("BENCH_PREFIX_BYTES", "10000"))
rate = float(os.environ.get("BENCH_RATE", "40"))
token_chars = int(os.environ.get("BENCH_TOKEN_CHARS", "4"))
seconds = float(os.environ.get("BENCH_SECONDS", "600"))
mark = os.environ.get("BENCH_MARK")


def say(event):
    sys.stdout.write(json.dumps(event, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def prefix_text():
    text, size = "", 0
    while size < prefix_bytes:
        text += unit
        size += len(unit.encode("utf-8"))
    return text


def read_line(timeout):
    ready, _, _ = select.select([sys.stdin], [], [], max(timeout, 0))
    if not ready:
        return None
    line = sys.stdin.readline()
    return line if line else "EOF"


def note(text):
    if mark:
        with open(mark, "a") as out:
            out.write(text + "\n")


def stream(answer_id):
    say({"ev": "stage", "id": answer_id, "stage": "write", "text": "답을 쓰고 있어요"})
    say({"ev": "token", "id": answer_id, "text": prefix_text()})
    note("stream")
    start = time.monotonic()
    i = 0
    while time.monotonic() - start < seconds:
        due = start + i / rate
        line = read_line(due - time.monotonic())
        if line == "EOF":
            sys.exit(0)
        if line is not None:
            op = json.loads(line).get("op")
            if op in ("cancel", "stop"):
                say({"ev": "error", "id": answer_id, "cancelled": True, "message": "멈췄어요."})
                if op == "stop":
                    sys.exit(0)
                return
            continue
        at = (i * token_chars) % len(unit)
        say({"ev": "token", "id": answer_id, "text": unit[at:at + token_chars]})
        i += 1
    say({"ev": "done", "id": answer_id, "seconds": round(time.monotonic() - start, 1)})


say({"ev": "hello", "version": 1})
for line in sys.stdin:
    try:
        request = json.loads(line)
    except ValueError:
        continue
    op = request.get("op")
    note("op %s" % op)
    if op == "start":
        say({"ev": "ready", "info": {"modelFile": "bench.gguf"}})
    elif op == "tools":
        say({"ev": "tools", "tools": []})
    elif op == "ask" and rate > 0:
        stream(request.get("id", ""))
    elif op == "stop":
        break
