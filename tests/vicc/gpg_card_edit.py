#!/usr/bin/python3
"""gpg --card-edit without a person: the commands given, and each question of gpg's answered
from the table below by the name it asks with on its status line. A question not in the
table ends the run with a FAIL, so that the dialogue never hangs.

usage: gpg_card_edit.py COMMAND...   (e.g. admin generate)
"""
import subprocess
import sys

ANSWERS = {
    "cardedit.genkeys.backup_enc": "n",
    "cardedit.genkeys.replace_keys": "y",
    "keygen.valid": "0",
    "keygen.valid.okay": "y",
    "keygen.name": "Card Holder",
    "keygen.email": "holder@example.org",
    "keygen.comment": "",
}


def main():
    commands = sys.argv[1:] + ["quit"]
    gpg = subprocess.Popen(
        ["gpg", "--no-tty", "--command-fd", "0", "--status-fd", "1", "--card-edit"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    status = 0
    for line in gpg.stdout:
        print(line, end="")
        parts = line.split()
        if len(parts) < 3 or parts[0] != "[GNUPG:]" or not parts[1].startswith("GET_"):
            continue
        question = parts[2]
        if question == "cardedit.prompt":
            answer = commands.pop(0) if commands else "quit"
        elif question in ANSWERS:
            answer = ANSWERS[question]
        else:
            print("FAIL: gpg asked %s, which has no answer here" % question)
            gpg.kill()
            status = 1
            break
        gpg.stdin.write(answer + "\n")
        gpg.stdin.flush()
    gpg.stdin.close()
    return gpg.wait() or status


if __name__ == "__main__":
    sys.exit(main())
