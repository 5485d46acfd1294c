#!/usr/bin/python3
"""quillfen-check against real loopback peers: tinyproxy, microsocks, a silent and a refused port, a
target. Each row of CASES runs the command once and checks its exit status, standard output and
standard error; no row may show a credential on standard error.  usage: check.py QUILLFEN_CHECK QUILLFEN_PEER"""
import csv, io, json, os, re, signal, socket, subprocess, sys, tempfile, threading, time

CHECK, PEER = sys.argv[1:3]
PEERS = {mode: subprocess.Popen([PEER, mode], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
         for mode in ("target", "tinyproxy", "microsocks", "silent", "judge-cgi")}  # each ends when its standard input closes
T, TP, MS, SI, J = (int(p.stdout.readline()) for p in PEERS.values())
with socket.create_server(("127.0.0.1", 0)) as s:
    CLOSED = s.getsockname()[1]
HTTP, SOCKS, SILENT = f"127.0.0.1:{TP}", f"socks5://127.0.0.1:{MS}", f"127.0.0.1:{SI}"
LOCKED = f"socks5://us%2Cer:p%22w%2Cs@127.0.0.1:{CLOSED}"  # user us,er, password p"w,s
LIST = f"# loopback peers\n{HTTP}\n\n{SOCKS}\n{LOCKED}\nnot a proxy\n"
RUN = ["--target", f"http://127.0.0.1:{T}/test.php", "--timeout", "1500"]
LEAK = re.compile(r'p"w|p%22w|secret')
REFUSED = "Connection to proxy refused"


def rows(out):
    return [line.split("\t") for line in out.splitlines()]


def json_fastest_first(out):
    found = json.loads(out)
    times = [e["latencyMs"] for e in found[:2]]
    return [e["status"] for e in found] == ["alive", "alive", "dead"] and times == sorted(times) and found[2] == {
        "host": "127.0.0.1", "port": CLOSED, "type": "socks5", "user": "us,er", "password": 'p"w,s',
        "status": "dead", "latencyMs": None, "error": REFUSED}


def csv_rfc4180(out):
    table = list(csv.reader(io.StringIO(out, newline="")))
    return out.count("\r\n") == 4 and table[0] == "host port type user password status latency_ms error exit_address level country".split() \
        and [r[5] for r in table[1:]] == ["alive", "alive", "dead"] and table[1][6].isdigit() and \
        table[3] == ["127.0.0.1", str(CLOSED), "socks5", "us,er", 'p"w,s', "dead", "", REFUSED, "", "", ""]


def judged_auto(out):  # the protocol found, and what the judge saw: each proxy comes out of 127.0.0.1, the own address
    found = sorted(json.loads(out), key=lambda e: e["port"])
    return [(e["port"], e["type"], e["exitAddress"], e["anonymity"]) for e in found] == \
        sorted([(TP, "http", "127.0.0.1", "transparent"), (MS, "socks5", "127.0.0.1", "transparent")])


CASES = [  # name, arguments (FILE, FIFO: the input as a file, a named pipe), standard input, status, output, error
    ("working ones", RUN + ["FILE"], LIST, 0, lambda o: sorted(o.split("\n")) == ["", HTTP, SOCKS],
     r"^quillfen-check: 3 proxies in [\d.]+ s: 2 alive, 1 dead, 0 timeout, 0 dns_fail; 1 line skipped\n$"),
    ("all, list order, from a pipe", RUN + ["--all", "--sort", "input", "FIFO"], LIST + SILENT, 0,
     lambda o: [r[:2] for r in rows(o)] == [[HTTP, "alive"], [SOCKS, "alive"], [LOCKED, "dead"], [SILENT, "timeout"]]
     and rows(o)[0][2].isdigit() and rows(o)[2][2:] == ["-", REFUSED] and rows(o)[3][2:] == ["-", "Timeout"],
     r"2 alive, 1 dead, 1 timeout"),
    ("json, fastest first", RUN + ["--all", "--format", "json"], LIST, 0, json_fastest_first, ""),
    ("csv", RUN + ["--all", "--format", "csv", "--sort", "input", "-"], LIST, 0, csv_rfc4180, ""),
    ("untyped lines as socks5", RUN + ["--type", "socks5", "-q"], f"127.0.0.1:{MS}\n", 0, SOCKS + "\n", "^$"),
    ("json list", RUN + ["--no-cache-buster"], json.dumps([{"host": "127.0.0.1", "port": TP}]), 0, HTTP + "\n", ""),
    ("expected text missing", RUN + ["--expect", "absent", "--all"], f"{HTTP}\n", 1,
     f"{HTTP}\tdead\t-\tAnswer lacks the expected text\n", "0 alive, 1 dead"),
    ("none works", RUN, f"127.0.0.1:{CLOSED}\n", 1, "", "0 alive, 1 dead"),
    ("SIGTERM: what has finished", RUN[:2] + ["--timeout", "60000", "FILE"], SILENT + "\n" + LIST, 143,
     lambda o: sorted(o.split("\n")) == ["", HTTP, SOCKS], r"1 not finished \(stopped by SIGTERM\)"),
    ("no target", ["-"], LIST, 2, "", "^quillfen-check: --target URL is required"),
    ("not http", ["--target", "ftp://127.0.0.1/x"], LIST, 2, "", "only http:// and https:// URLs can be tested\n$"),
    ("port", ["--target", "http://user:secret@127.0.0.1:70000/"], LIST, 2, "", "port must be 1-65535"),
    ("no host", ["--target", "http:///test.php"], LIST, 2, "", "has no host"),
    ("no scheme", ["--target", "127.0.0.1:9/x"], LIST, 2, "", "needs a scheme"),
    ("unknown option", RUN + ["--bogus"], LIST, 2, "", r"Unknown option 'bogus' \(see --help\)"),
    ("type auto, judge, unreadable country database", ["--target", f"http://127.0.0.1:{J}/", "--type", "auto", "--format", "json",
     "--country-db", "/nonexistent.mmdb"], f"127.0.0.1:{MS}\n127.0.0.1:{TP}\n", 0, judged_auto,
     "^quillfen-check: Cannot read the country database: /nonexistent.mmdb: .*\n.*2 alive"),
    ("target down", ["--target", f"http://127.0.0.1:{CLOSED}/"], HTTP, 1, "",
     "^quillfen-check: The target does not answer directly: Connection refused\n.*0 alive, 1 dead"),
    ("missing file", RUN + ["/nonexistent/list.txt"], None, 2, "", "/nonexistent/list.txt: no such file"),
    ("a device", RUN + ["/dev/zero"], None, 2, "", "not a regular file or a pipe"),
    ("too large", RUN + ["BIG"], None, 2, "", "larger than 32 MiB"),
    ("no proxy", RUN, "nothing here\n", 2, "", r"standard input: no proxy in the list \(1 lines skipped\)"),
    ("broken json", RUN, "[null]", 2, "", "not a proxy list: element 0 of the list cannot be read"),
]


def run(args, text, stop, folder):
    feed, args = subprocess.PIPE, list(args)
    for i, arg in enumerate(args):
        if arg in ("FILE", "FIFO", "BIG"):
            args[i], feed = os.path.join(folder, arg), subprocess.DEVNULL
            if arg == "FIFO":
                os.mkfifo(args[i])
                threading.Thread(target=lambda path=args[i]: open(path, "w").write(text), daemon=True).start()
            else:
                with open(args[i], "w") as f:
                    f.write(text) if text else f.truncate((32 << 20) + 1)
    child = subprocess.Popen([CHECK, *args], stdin=feed, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if stop:
        time.sleep(1.5)
        child.send_signal(stop)
    out, err = child.communicate((text or "").encode() if feed == subprocess.PIPE else None, timeout=60)
    return child.returncode, out.decode(), err.decode()


failed = []
for name, args, text, status, want, error in CASES:
    with tempfile.TemporaryDirectory() as folder:
        got = run(args, text, signal.SIGTERM if status == 143 else None, folder)
    if got[0] != status or not (want(got[1]) if callable(want) else got[1] == want) \
            or not re.search(error, got[2]) or LEAK.search(got[2]):
        failed.append(name)
        print(f"FAIL {name}: status {got[0]}\n--- stdout\n{got[1]}--- stderr\n{got[2]}")
for p in PEERS.values():
    p.stdin.close()
print(f"FAIL: {len(failed)} of {len(CASES)}" if failed else f"PASS: {len(CASES)} cases")
sys.exit(1 if failed else 0)
