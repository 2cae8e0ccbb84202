#!/usr/bin/python3
"""Compares ktvtool's plain-text export of word-processing documents with
LibreOffice's text export.

For every DOC, DOT, DOCX, DOTX, DOCM and RTF file of a folder:
  - LibreOffice's text (soffice --convert-to txt:Text), converted in batches and
    cached under --cache (LibreOffice is slow; a file it cannot read is
    remembered too);
  - ours, `ktvtool doc convert IN OUT.txt` with a limit of 10 s of CPU time
    (by default; a file that waits without working ends at six times that),
    its CPU time recorded.
Both texts are cut into paragraphs (one a line), whitespace is normalised,
empty paragraphs are dropped and list labels, bullets and note marks are
stripped on both sides; our note texts (after the separator line) are left
out, as LibreOffice's text export has none. A file agrees when the paragraph
lists are equal; otherwise the share of LibreOffice's words that ours holds
is measured.

Prints a table per format and one line per differing file with its first
differing paragraph pair. Exits 1 when a file crashed or went over the limit.

usage: scripts/compare_documents.py FOLDER [--cache DIR] [--ktvtool PATH]
                                    [--timeout S] [--batch N] [--only NAME...]
"""

import argparse
import collections
import difflib
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata

FORMATS = {'.doc': 'DOC', '.dot': 'DOC', '.docx': 'DOCX', '.dotx': 'DOCX', '.docm': 'DOCX', '.rtf': 'RTF'}
ORDER = ['DOC', 'DOCX', 'RTF']
NOTE_SEPARATOR = '-' * 60

# A bullet: the usual bullet glyphs, arrows, mathematical and geometric
# signs and dingbats (what Symbol and Wingdings bullets draw), dashes, the
# ASCII signs that plain-font bullets use, and the private-use characters
# those bullets come as.
BULLET = '[\u2022\u2023\u2043\u2190-\u21ff\u2200-\u22ff\u2500-\u27bf\u2b00-\u2bff\u00b7\u00a7' \
         '\u2013\u2014\u2012\u2010\u2011\\-\\*o>\uf000-\uf8ff\U0001f000-\U0001faff]'
NUMBER = r'(?:\(?(?:\d{1,3}|[ivxlcdm]{1,6}|[IVXLCDM]{1,6}|[A-Za-z]{1,2})[.):]\)?)+' \
         r'|\d{1,3}(?:\.\d{1,3})+\.?'
LABEL = re.compile(r'^(?:%s|%s)(?:\s+|$)' % (BULLET, NUMBER))
NOTE_MARK = re.compile(r'\[\d{1,4}\]|\[[ivxlcdm]{1,6}\]|\[\*\]')


def decode(data):
    for bom, codec in ((b'\xef\xbb\xbf', 'utf-8'), (b'\xff\xfe', 'utf-16-le'), (b'\xfe\xff', 'utf-16-be')):
        if data.startswith(bom):
            return data[len(bom):].decode(codec, 'replace')
    try:
        return data.decode('utf-8')
    except UnicodeDecodeError:
        return data.decode('cp1252', 'replace')


def normalise(paragraph, marks=False):
    """The paragraph with whitespace, labels and (unless marks) our note marks normalised away."""
    paragraph = unicodedata.normalize('NFC', paragraph)
    # A soft hyphen is a break opportunity inside a word, not a separator:
    # LibreOffice's text export keeps it, our readers drop it.
    paragraph = paragraph.replace('\u00ad', '')
    paragraph = ''.join(' ' if unicodedata.category(c) in ('Zs', 'Cc', 'Cf', 'Zl', 'Zp') or c == '\ufffc' else c
                        for c in paragraph)
    if not marks:
        paragraph = NOTE_MARK.sub('', paragraph)
    paragraph = ' '.join(paragraph.split())
    for _ in range(3):
        stripped = LABEL.sub('', paragraph, count=1)
        if stripped == paragraph:
            break
        paragraph = stripped
    return paragraph.strip()


def paragraphs(text, ours):
    """Non-empty normalised paragraphs; for ours also each one with its note marks."""
    lines = re.split(r'\r\n|\n\r|\r|\n|\x0b|\x0c|\u2028|\u2029', text)
    if ours and NOTE_SEPARATOR in lines:
        lines = lines[:lines.index(NOTE_SEPARATOR)]
    result, marked = [], []
    for line in lines:
        plain = normalise(line)
        if plain:
            result.append(plain)
            marked.append(normalise(line, True))
    return (result, marked) if ours else result


BARE_LABEL = re.compile(r'^(?:\d{1,3}(?:\.\d{1,3})*\.?|[A-Za-z]|[ivxlcdm]{1,6}|[IVXLCDM]{1,6}) ')


def same_characters(theirs, ours):
    """Equal but for what the two writers are known to show differently:
    all-capitals formatting (applied by ours, not by LibreOffice's text
    export), symbol-font characters, which LibreOffice gives as the
    private-area code F0xx and ours as the character the font shows, and the
    non-breaking hyphen, which the DOC reader takes as "-"."""
    if len(theirs) != len(ours):
        return False
    return all(t == o or o == t.upper() or 0xF020 <= ord(t) <= 0xF0FF or (t == '\u2011' and o == '-')
               for t, o in zip(theirs, ours))


def same_paragraph(theirs, ours, marked):
    """A paragraph of theirs that is ours but for list labels (a bare number
    before the text), note marks (LibreOffice glues a note's number to the
    text where ours writes [n]) and the differences of same_characters."""
    if same_characters(theirs, ours):
        return True
    for t, o in ((BARE_LABEL.sub('', theirs, count=1), ours), (theirs, BARE_LABEL.sub('', ours, count=1))):
        if (t, o) != (theirs, ours) and same_characters(t, o):
            return True
    if not NOTE_MARK.search(marked):
        return False
    parts = NOTE_MARK.split(marked)
    numbers = [m.strip('[]') for m in NOTE_MARK.findall(marked)]
    pattern = re.escape(parts[0].strip())
    for number, part in zip(numbers, parts[1:]):
        pattern += r'\s?(?:%s|\*)?\s?' % re.escape(number) + re.escape(part.strip())
    return re.fullmatch(pattern, theirs) is not None


def reconcile(theirs, ours, marked):
    """Theirs with every paragraph that same_paragraph takes for ours replaced by ours."""
    theirs = list(theirs)
    matcher = difflib.SequenceMatcher(None, theirs, ours, autojunk=False)
    for tag, a0, a1, b0, b1 in matcher.get_opcodes():
        if tag == 'replace':
            for a, b in zip(range(a0, a1), range(b0, b1)):
                if same_paragraph(theirs[a], ours[b], marked[b]):
                    theirs[a] = ours[b]
    return theirs


def words(paragraph_list):
    return re.findall(r'\w+', ' '.join(paragraph_list).casefold())


def word_share(theirs, ours):
    want = collections.Counter(words(theirs))
    total = sum(want.values())
    if total == 0:
        return 1.0 if not words(ours) else 0.0
    have = collections.Counter(words(ours))
    return sum(min(n, have[w]) for w, n in want.items()) / total


def first_difference(theirs, ours):
    matcher = difflib.SequenceMatcher(None, theirs, ours, autojunk=False)
    for tag, a0, a1, b0, b1 in matcher.get_opcodes():
        if tag != 'equal':
            return (theirs[a0] if a0 < a1 else '(none)', ours[b0] if b0 < b1 else '(none)')
    return ('', '')


# LibreOffice ------------------------------------------------------------------

def cache_paths(cache, path):
    base = os.path.basename(path)
    stem, ext = os.path.splitext(base)
    folder = os.path.join(cache, ext.lower().lstrip('.'))
    return folder, os.path.join(folder, stem + '.txt'), os.path.join(folder, base + '.unread')


def run_soffice(files, outdir, limit):
    profile = 'file:///tmp/lo-docs-profile'
    command = ['soffice', '-env:UserInstallation=' + profile, '--headless', '--norestore',
               '--convert-to', 'txt:Text', '--outdir', outdir] + files
    env = dict(os.environ, LANG='C.UTF-8', LC_ALL='C.UTF-8')
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                               start_new_session=True)
    try:
        process.wait(timeout=limit)
        return True
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        return False


def libreoffice_texts(files, cache, batch):
    """Fills the cache for the files not in it yet; returns {path: text or None}."""
    missing = collections.defaultdict(list)
    for path in files:
        folder, text, unread = cache_paths(cache, path)
        if not os.path.exists(text) and not os.path.exists(unread):
            missing[folder].append(path)
    if missing and not shutil.which('soffice'):
        sys.exit('soffice is not installed: LibreOffice\'s texts cannot be made')
    for folder, paths in missing.items():
        os.makedirs(folder, exist_ok=True)
        for start in range(0, len(paths), batch):
            group = paths[start:start + batch]
            print('LibreOffice: %d file(s) into %s' % (len(group), folder), file=sys.stderr)
            if not run_soffice(group, folder, 60 + 20 * len(group)) and len(group) > 1:
                for path in group:
                    if not os.path.exists(cache_paths(cache, path)[1]):
                        run_soffice([path], folder, 120)
            for path in group:
                _, text, unread = cache_paths(cache, path)
                if not os.path.exists(text):
                    open(unread, 'w').close()
    result = {}
    for path in files:
        _, text, _ = cache_paths(cache, path)
        result[path] = decode(open(text, 'rb').read()) if os.path.exists(text) else None
    return result


# ktvtool ----------------------------------------------------------------------

def run_ours(tool, path, out, limit):
    """Returns (status, text or message, cpu seconds, wall seconds)."""
    if os.path.exists(out):
        os.remove(out)
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
    env.setdefault('ASAN_OPTIONS', 'detect_leaks=0')
    started = time.monotonic()
    # The limit is CPU time, so that a busy machine does not make a file
    # look hung; one that waits without working ends at six times the limit.
    def limit_cpu():
        seconds = int(limit + 0.999)
        resource.setrlimit(resource.RLIMIT_CPU, (seconds, seconds + 1))

    process = subprocess.Popen([tool, 'doc', 'convert', path, out], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env=env, start_new_session=True, preexec_fn=limit_cpu)
    killed = False
    try:
        _, message = process.communicate(timeout=6 * limit)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        _, message = process.communicate()
        killed = True
    wall = time.monotonic() - started
    killed = killed or process.returncode in (-signal.SIGXCPU, -signal.SIGKILL)
    message = message.decode('utf-8', 'replace')
    return process.returncode, killed, message, wall


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


# Main -------------------------------------------------------------------------

def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('folder')
    parser.add_argument('--cache', default='/tmp/lo-docs-cache', help='LibreOffice text cache folder')
    parser.add_argument('--ktvtool', default=os.path.join(here, '..', 'build-asan', 'bin', 'ktvtool'))
    parser.add_argument('--timeout', type=float, default=10.0, help='CPU seconds per file (ours)')
    parser.add_argument('--batch', type=int, default=20, help='files per soffice call')
    parser.add_argument('--only', nargs='*', default=None, help='file names to compare')
    parser.add_argument('--all', action='store_true', help='show every paragraph pair that differs')
    args = parser.parse_args()

    files = sorted(os.path.join(args.folder, name) for name in os.listdir(args.folder)
                   if os.path.splitext(name)[1].lower() in FORMATS
                   and os.path.isfile(os.path.join(args.folder, name)))
    if args.only:
        files = [f for f in files if os.path.basename(f) in args.only]
    theirs_all = libreoffice_texts(files, args.cache, args.batch)

    work = tempfile.mkdtemp(prefix='compare-documents-')
    rows = collections.OrderedDict((name, collections.Counter()) for name in ORDER)
    cpu_total = collections.Counter()
    cpu_max = collections.defaultdict(lambda: (0.0, ''))
    faults, differing = [], []
    try:
        for path in files:
            name = os.path.basename(path)
            kind = FORMATS[os.path.splitext(name)[1].lower()]
            row = rows[kind]
            row['files'] += 1
            out = os.path.join(work, 'out.txt')
            before = cpu_of_children()
            code, killed, message, wall = run_ours(args.ktvtool, path, out, args.timeout)
            cpu = cpu_of_children() - before
            cpu_total[kind] += cpu
            if cpu >= cpu_max[kind][0]:
                cpu_max[kind] = (cpu, name)
            crashed = code is not None and (code < 0 or 'Sanitizer' in message or code >= 128)
            if killed:
                faults.append('%s: over %.0f s' % (name, args.timeout))
                row['over'] += 1
            elif crashed:
                faults.append('%s: crashed (exit %s) %s' % (name, code, message.strip().splitlines()[-1:] or ''))
                row['crash'] += 1
            theirs = theirs_all[path]
            if theirs is None:
                continue
            row['lo'] += 1
            if code != 0 or killed or not os.path.exists(out):
                last = message.strip().splitlines()[-1] if message.strip() else ''
                row['below'] += 1
                differing.append((name, 0.0, 'not read by us: ' + last, '', ''))
                continue
            row['both'] += 1
            a = paragraphs(theirs, False)
            b, marked = paragraphs(decode(open(out, 'rb').read()), True)
            a = reconcile(a, b, marked)
            if a == b:
                row['agree'] += 1
                continue
            share = word_share(a, b)
            row['words95' if share >= 0.95 else 'below'] += 1
            left, right = first_difference(a, b)
            differing.append((name, share, '', left, right))
            if args.all:
                matcher = difflib.SequenceMatcher(None, a, b, autojunk=False)
                for tag, a0, a1, b0, b1 in matcher.get_opcodes():
                    if tag != 'equal':
                        print('%s %s\n   LO: %r\n  KTV: %r' % (name, tag, a[a0:a1][:5], b[b0:b1][:5]))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print('%-5s %6s %9s %10s %6s %11s %6s %6s %6s  %s' % (
        'form', 'files', 'LO reads', 'both read', 'agree', '>=95% words', 'below', 'crash', '>limit', 'agree/LO'))
    total = collections.Counter()
    for kind, row in rows.items():
        if not row['files']:
            continue
        total.update(row)
        share = 100.0 * row['agree'] / row['lo'] if row['lo'] else 100.0
        print('%-5s %6d %9d %10d %6d %11d %6d %6d %6d  %5.1f %%' % (
            kind, row['files'], row['lo'], row['both'], row['agree'], row['words95'], row['below'],
            row['crash'], row['over'], share))
    share = 100.0 * total['agree'] / total['lo'] if total['lo'] else 100.0
    print('%-5s %6d %9d %10d %6d %11d %6d %6d %6d  %5.1f %%' % (
        'all', total['files'], total['lo'], total['both'], total['agree'], total['words95'], total['below'],
        total['crash'], total['over'], share))
    for kind in ORDER:
        if rows[kind]['files']:
            print('%s CPU: %.1f s in all, at most %.2f s (%s)' % (kind, cpu_total[kind], *cpu_max[kind]))
    for line in faults:
        print('FAULT ' + line)
    for name, share, note, left, right in differing:
        if note:
            print('DIFF %s: %s' % (name, note))
        else:
            print('DIFF %s (%.1f %% of the words)\n   LO: %.160r\n  KTV: %.160r' % (name, 100 * share, left, right))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
