"""What the pyscard scripts share: each check printed as it is made, and the closing line the
test looks for."""
failures = []


def check(what, ok):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def finish():
    print("PASS" if not failures else "FAILED: %d checks" % len(failures))
