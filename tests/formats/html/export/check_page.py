#!/usr/bin/python3
"""Checks an HTML page of the writer against independent readers.

  check_page.py css PAGE          the style element parses with tinycss2
                                  without error tokens, and every class the
                                  page uses has a rule
  check_page.py text PAGE TXT     w3m's reading of the page has the words of
                                  TXT (LibreOffice's plain text of the source),
                                  list markers and white space aside
Prints what differs and exits 1 on a mismatch.
"""
import re
import subprocess
import sys

import tinycss2


def check_css(page):
    text = open(page, encoding="utf-8").read()
    styles = re.findall(r"<style type=\"text/css\">(.*?)</style>", text, re.S)
    rules = set()
    for sheet in styles:
        for rule in tinycss2.parse_stylesheet(sheet, skip_whitespace=True, skip_comments=True):
            if rule.type == "error":
                print("error rule:", rule.message)
                return 1
            for token in rule.prelude + (rule.content or []):
                if token.type == "error":
                    print("error token:", token.message)
                    return 1
            declarations = tinycss2.parse_declaration_list(rule.content)
            for d in declarations:
                if d.type == "error":
                    print("error declaration:", d.message)
                    return 1
            prelude = tinycss2.serialize(rule.prelude).strip()
            if prelude.startswith("."):
                rules.add(prelude[1:])
    used = set(re.findall(r"class=\"([^\"]+)\"", text))
    missing = used - rules
    if missing:
        print("classes without a rule:", sorted(missing))
        return 1
    return 0


MARKER = re.compile(r"^\s*(?:\d+[.)]|[a-zA-Z][.)]|[ivxIVX]+[.)]|[\u2022\u25e6\u25aa\u00b7*#o\u25a0\u25a1\u25cb\u25cf-])\s+")


def words(text):
    # Note references: "[1]" of ours, "^" of w3m's superscript.
    text = re.sub(r"[\^\[\]]", "", text)
    out = []
    for line in text.replace("\ufeff", "").splitlines():
        line = MARKER.sub("", line)
        out.extend(line.split())
    return out


def check_text(page, txt):
    dump = subprocess.run(["w3m", "-dump", "-cols", "10000", "-T", "text/html", "-I", "UTF-8", "-O", "UTF-8", page],
                          capture_output=True, check=True).stdout.decode("utf-8")
    dump = dump.replace("\u00a0", " ")
    # The note texts follow the body ("[1] text"); LibreOffice's plain text
    # leaves them out.
    notes = re.search(r"^\[\w+\] ", dump, re.M)
    if notes:
        dump = dump[:notes.start()]
    expected = words(open(txt, encoding="utf-8").read())
    got = words(dump)
    if expected != got:
        for i, (a, b) in enumerate(zip(expected, got)):
            if a != b:
                print("differs at word", i, repr(expected[max(0, i - 5):i + 5]), repr(got[max(0, i - 5):i + 5]))
                break
        else:
            print("lengths differ", len(expected), len(got))
        return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "css":
        sys.exit(check_css(sys.argv[2]))
    sys.exit(check_text(sys.argv[2], sys.argv[3]))
