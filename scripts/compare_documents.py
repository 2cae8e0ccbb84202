#!/usr/bin/python3
"""Compares ktvtool's plain-text export of word-processing documents with
LibreOffice's text export, strictly.

For every DOC, DOT, DOCX, DOTX, DOCM, DOTM and RTF file of a folder:
  - LibreOffice's text (soffice --convert-to txt:Text, one soffice at a time
    with a private profile), cached under --cache so that each file is
    converted once (a file it cannot read is remembered too);
  - ours, `ktvtool doc convert IN OUT.txt` with a limit of 10 s of CPU time
    (by default; a file that waits without working ends at six times that).
Both texts are cut into paragraphs (one a line), runs of white space become
one blank and empty paragraphs are dropped. Paragraph texts are then
compared exactly: no case-blind and no symbol-blind equality. Taken out
first is only what the text export is specified to leave out or to write
otherwise:
  - tracked deletions and hidden text, which LibreOffice's export keeps:
    the deleted and hidden runs of the file (read from the package XML for
    DOCX, from `ktvtool doc inspect runs` for DOC) are taken out of
    LibreOffice's paragraphs, only as often as ours lacks them;
  - notes: ours stand after the body behind a separator line and are
    referenced as "[n]", where LibreOffice writes the bare number and no note
    text; our block of notes is set aside (its paragraphs are counted) and
    only the marks it lists are written back as LibreOffice writes them;
  - optional hyphens (U+00AD, which the readers drop) and non-breaking
    hyphens (U+2011, which the readers read as "-") in LibreOffice's text;
  - Word 6 and Word 95 files, which are refused with "Only MS Word 97 and
    later versions are supported".
Field codes are in neither export. A file agrees when the paragraph lists are
equal; otherwise the share of LibreOffice's words that ours holds is
measured, and every differing paragraph pair is given a cause: all capitals
(ours upper-cases, LibreOffice keeps the stored letters), symbol characters
(LibreOffice keeps the private-area code F0xx, ours writes the character the
symbol font shows), list label (the pair differs only in its leading
number or bullet), or text.

Prints a table per format, then one line per differing file with its causes
and its first differing paragraph pair (--all: every pair). Exits 1 when a
file crashed or went over the limit.

usage: scripts/compare_documents.py FOLDER [--cache DIR] [--ktvtool PATH]
                                    [--timeout S] [--batch N] [--only NAME...]
                                    [--saves doc,docx,rtf] [--all]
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
import xml.etree.ElementTree as ElementTree
import zipfile

FORMATS = {'.doc': 'DOC', '.dot': 'DOC', '.docx': 'DOCX', '.dotx': 'DOCX', '.docm': 'DOCX', '.dotm': 'DOCX',
           '.rtf': 'RTF'}
ORDER = ['DOC', 'DOCX', 'RTF']
NOTE_SEPARATOR = '-' * 60
OLD_WORD = 'Only MS Word 97 and later versions are supported'
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'

# A list label at the start of a paragraph: a bullet glyph (private-use
# symbols included) or a number with its punctuation, and the blank after it.
LABEL = re.compile(r'^(?:[\u2022\u2023\u2043\u221a\u25a0-\u25ff\u2700-\u27bf\u00b7\u00a7\u2013\u2014\-\*o>\uf000-\uf8ff]'
                   r'|(?:\(?(?:\d{1,3}|[ivxlcdm]{1,6}|[IVXLCDM]{1,6}|[A-Za-z])[.):]?\)?)+'
                   r'|\d{1,3}(?:\.\d{1,3})+\.?)(?:\s+|$)')


def decode(data):
    for bom, codec in ((b'\xef\xbb\xbf', 'utf-8'), (b'\xff\xfe', 'utf-16-le'), (b'\xfe\xff', 'utf-16-be')):
        if data.startswith(bom):
            return data[len(bom):].decode(codec, 'replace')
    try:
        return data.decode('utf-8')
    except UnicodeDecodeError:
        return data.decode('cp1252', 'replace')


def blanks(text):
    """The text with every run of white space (and control character) one blank, none at the ends."""
    text = ''.join(' ' if unicodedata.category(c) in ('Zs', 'Cc', 'Zl', 'Zp') else c for c in text)
    return ' '.join(text.split())


def split_lines(text):
    return re.split(r'\r\n|\n\r|\r|\n|\x0b|\x0c|\u2028|\u2029', unicodedata.normalize('NFC', text))


def theirs_paragraphs(text):
    """LibreOffice's non-empty paragraphs, optional hyphens dropped and non-breaking hyphens made plain."""
    result = []
    for line in split_lines(text):
        line = blanks(line.replace('\u00ad', '').replace('\u2011', '-'))
        if line:
            result.append(line)
    return result


def ours_paragraphs(text):
    """Our non-empty body paragraphs (note marks written as LibreOffice writes
    them) and the number of note paragraphs set aside."""
    lines = split_lines(text)
    body, notes = lines, []
    if NOTE_SEPARATOR in lines:
        at = lines.index(NOTE_SEPARATOR)
        body, notes = lines[:at], [line for line in lines[at + 1:] if line != NOTE_SEPARATOR]
    marks = set()
    for line in notes:
        found = re.match(r'\[([^\]\s]{1,8})\]', line)
        if found:
            marks.add(found.group(1))
    result = []
    for line in body:
        for mark in sorted(marks, key=len, reverse=True):
            line = line.replace('[%s]' % mark, mark)
        line = blanks(line)
        if line:
            result.append(line)
    return result, sum(1 for line in notes if blanks(line))


# What the export leaves out ------------------------------------------------------

def docx_left_out(path):
    """The texts of the main story's deleted, moved-away and hidden runs."""
    texts = []
    try:
        with zipfile.ZipFile(path) as package:
            names = package.namelist()
            main = 'word/document.xml'
            if '_rels/.rels' in names:
                rels = package.read('_rels/.rels').decode('utf-8', 'replace')
                found = re.search(r'Target="/?([^"]+)"[^>]*Type="[^"]*/officeDocument"|'
                                  r'Type="[^"]*/officeDocument"[^>]*Target="/?([^"]+)"', rels)
                if found:
                    main = found.group(1) or found.group(2)
            if main not in names:
                return texts
            data = package.read(main)
        if b'<!DOCTYPE' in data[:4096]:
            return texts
        root = ElementTree.fromstring(data)
    except (zipfile.BadZipFile, ElementTree.ParseError, KeyError, OSError, RuntimeError):
        return texts

    def run_text(run):
        return ''.join(t.text or '' for t in run.iter() if t.tag in (W + 't', W + 'delText'))

    for change in list(root.iter(W + 'del')) + list(root.iter(W + 'moveFrom')):
        text = ''.join(run_text(r) for r in change.iter(W + 'r'))
        if text.strip():
            texts.append(text)
    for run in root.iter(W + 'r'):
        vanish = run.find(W + 'rPr/' + W + 'vanish')
        if vanish is not None and vanish.get(W + 'val', 'true') not in ('0', 'false', 'off'):
            text = run_text(run)
            if text.strip():
                texts.append(text)
    return texts


def doc_left_out(tool, path):
    """The texts of the main story's deleted and hidden runs, from our DOC listing."""
    try:
        listing = subprocess.run([tool, 'doc', 'inspect', 'runs', path], capture_output=True, timeout=120,
                                 env=dict(os.environ, ASAN_OPTIONS='detect_leaks=0')).stdout.decode('utf-8', 'replace')
    except subprocess.TimeoutExpired:
        return []
    texts = []
    for line in listing.splitlines():
        found = re.search(r' text="(.*)"$', line)
        if not found or not (' deleted=1' in line or re.search(r' hidden=(?:1|0x81)\b', line)):
            continue
        text = re.sub(r'\\u([0-9a-f]{4})', lambda m: chr(int(m.group(1), 16)), found.group(1))
        text = re.sub(r'\\(["\\])', r'\1', text)
        if text.strip():
            texts.append(text)
    return texts


def take_out(theirs, ours, left_out):
    """Theirs without what the left-out texts explain: a paragraph that ours
    lacks and that stands whole in a left-out text is dropped; a paragraph
    that becomes ours by deleting only stretches that stand in left-out
    texts becomes ours."""
    if not left_out:
        return theirs
    joined = '\n'.join(blanks(text) for text in left_out)
    pieces = sorted(set(blanks(text) for text in left_out) - {''}, key=len, reverse=True)
    held = set(ours)
    theirs = [t for t in theirs if t in held or t not in joined]
    result = list(theirs)
    matcher = difflib.SequenceMatcher(None, theirs, ours, autojunk=False)
    for tag, a0, a1, b0, b1 in matcher.get_opcodes():
        if tag != 'replace':
            continue
        for a, b in zip(range(a0, a1), range(b0, b1)):
            chars = difflib.SequenceMatcher(None, theirs[a], ours[b], autojunk=False)
            explained = True
            for op, i0, i1, j0, j1 in chars.get_opcodes():
                if op == 'equal':
                    continue
                chunk = theirs[a][i0:i1].strip()
                if op != 'delete' or (chunk and chunk not in joined):
                    explained = False
                    break
            if not explained:
                # The left-out texts that LibreOffice holds more often than
                # ours, taken out where they stand; what remains is compared.
                reduced = theirs[a]
                for piece in pieces:
                    while reduced.count(piece) > ours[b].count(piece):
                        reduced = blanks(reduced.replace(piece, ' ', 1))
                result[a] = reduced
            else:
                result[a] = ours[b]
    return result


# Causes of differing paragraphs -----------------------------------------------------

def is_symbol(c):
    return 0xF020 <= ord(c) <= 0xF0FF


def cause(theirs, ours):
    if len(theirs) == len(ours):
        kinds = set()
        for t, o in zip(theirs, ours):
            if t == o:
                continue
            if t.upper() == o:
                kinds.add('all capitals')
            elif is_symbol(t):
                kinds.add('symbol characters')
            else:
                kinds = None
                break
        if kinds:
            return ', '.join(sorted(kinds))
    label_theirs, label_ours = LABEL.sub('', theirs, count=1), LABEL.sub('', ours, count=1)
    if (label_theirs, label_ours) != (theirs, ours) and label_theirs == label_ours:
        return 'list label'
    return 'text'


def differences(theirs, ours):
    """(cause, theirs, ours) for every paragraph that differs."""
    result = []
    matcher = difflib.SequenceMatcher(None, theirs, ours, autojunk=False)
    for tag, a0, a1, b0, b1 in matcher.get_opcodes():
        if tag == 'equal':
            continue
        pairs = list(zip(theirs[a0:a1], ours[b0:b1])) if tag == 'replace' else []
        for t, o in pairs:
            result.append((cause(t, o), t, o))
        for t in theirs[a0 + len(pairs):a1]:
            result.append(('text', t, '(none)'))
        for o in ours[b0 + len(pairs):b1]:
            result.append(('text', '(none)', o))
    return result


def words(paragraph_list):
    return re.findall(r'\w+', ' '.join(paragraph_list))


def word_share(theirs, ours):
    want = collections.Counter(words(theirs))
    total = sum(want.values())
    if total == 0:
        return 1.0 if not words(ours) else 0.0
    have = collections.Counter(words(ours))
    return sum(min(n, have[w]) for w, n in want.items()) / total


# LibreOffice ------------------------------------------------------------------

def cache_paths(cache, path):
    base = os.path.basename(path)
    stem, ext = os.path.splitext(base)
    folder = os.path.join(cache, ext.lower().lstrip('.'))
    return folder, os.path.join(folder, stem + '.txt'), os.path.join(folder, base + '.unread')


PROFILE = '/tmp/lo-compare-documents-%d' % os.getuid()


def run_soffice(files, outdir, limit):
    command = ['soffice', '-env:UserInstallation=file://' + PROFILE, '--headless', '--norestore',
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


def compare_saves(saves, batch):
    """LibreOffice's reading of each save against its reading of the file,
    after the same taking out; a row per format and a line per save that differs."""
    rows = collections.defaultdict(collections.Counter)
    rows['lines'] = []
    by_folder = collections.defaultdict(list)
    for _, _, saved, _, _ in saves:
        if saved:
            by_folder[os.path.dirname(saved)].append(saved)
    for folder, paths in by_folder.items():
        out = os.path.join(folder, 'text')
        os.makedirs(out, exist_ok=True)
        for start in range(0, len(paths), batch):
            group = paths[start:start + batch]
            if not run_soffice(group, out, 60 + 20 * len(group)):
                for path in group:
                    run_soffice([path], out, 120)
    for name, target, saved, theirs, left_out in saves:
        row = rows[target]
        if not saved:
            rows['lines'].append('SAVE %s as %s: not saved' % (name, target))
            continue
        row['saved'] += 1
        text = os.path.join(os.path.dirname(saved), 'text', os.path.splitext(os.path.basename(saved))[0] + '.txt')
        if not os.path.exists(text):
            rows['lines'].append('SAVE %s as %s: LibreOffice does not read the save' % (name, target))
            continue
        again = theirs_paragraphs(decode(open(text, 'rb').read()))
        expected = take_out(theirs, again, left_out)
        if expected == again:
            row['same'] += 1
            continue
        pairs = differences(expected, again)
        kinds = sorted(set(k for c, _, _ in pairs for k in c.split(', ')))
        c, t, o = pairs[0]
        rows['lines'].append('SAVE %s as %s (%.1f %% of the words; %s)\n   file: %.160r\n   save: %.160r' % (
            name, target, 100 * word_share(expected, again), ', '.join(kinds), t, o))
    return rows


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
    global PROFILE
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('folder')
    parser.add_argument('--cache', default='/tmp/lo-docs-cache', help='LibreOffice text cache folder')
    parser.add_argument('--profile', default=PROFILE, help='LibreOffice profile folder (private to this run)')
    parser.add_argument('--ktvtool', default=os.path.join(here, '..', 'build-asan', 'bin', 'ktvtool'))
    parser.add_argument('--timeout', type=float, default=10.0, help='CPU seconds per file (ours)')
    parser.add_argument('--batch', type=int, default=20, help='files per soffice call')
    parser.add_argument('--only', nargs='*', default=None, help='file names to compare')
    parser.add_argument('--all', action='store_true', help='show every paragraph pair that differs')
    parser.add_argument('--saves', default='', help='also save each file read as these formats (comma-separated, '
                        'of doc, docx, rtf) and compare LibreOffice\'s reading of each save with its reading of the file')
    args = parser.parse_args()
    PROFILE = args.profile
    save_formats = [f for f in args.saves.split(',') if f]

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
    faults, differing, aside = [], [], []
    causes_total = collections.Counter()
    saves = []  # (name, format, saved path, LibreOffice's paragraphs of the file, left-out texts)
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
            last = message.strip().splitlines()[-1] if message.strip() else ''
            if code != 0 and OLD_WORD in last:
                row['old'] += 1
                aside.append('%s: refused, %s' % (name, OLD_WORD))
                continue
            if code != 0 or killed or not os.path.exists(out):
                row['below'] += 1
                differing.append((name, 0.0, ['not read'], 'not read by us: ' + last, []))
                continue
            row['both'] += 1
            ours, notes = ours_paragraphs(decode(open(out, 'rb').read()))
            left_out = docx_left_out(path) if kind == 'DOCX' else doc_left_out(args.ktvtool, path) if kind == 'DOC' else []
            theirs = take_out(theirs_paragraphs(theirs), ours, left_out)
            if notes:
                aside.append('%s: %d note paragraph(s) after the body set aside' % (name, notes))
            for target in save_formats:
                folder = os.path.join(work, 'saves', target)
                os.makedirs(folder, exist_ok=True)
                # The whole name: files of one stem (a.doc, a.docx) get saves of their own.
                saved = os.path.join(folder, name + '.' + target)
                result = subprocess.run([args.ktvtool, 'doc', 'convert', path, saved], capture_output=True,
                                        env=dict(os.environ, QT_QPA_PLATFORM='offscreen', ASAN_OPTIONS='detect_leaks=0'),
                                        timeout=300)
                saves.append((name, target, saved if result.returncode == 0 else None,
                              theirs_paragraphs(theirs_all[path]), left_out))
            if theirs == ours:
                row['agree'] += 1
                continue
            share = word_share(theirs, ours)
            row['words95' if share >= 0.95 else 'below'] += 1
            pairs = differences(theirs, ours)
            kinds = sorted(set(k for c, _, _ in pairs for k in c.split(', ')))
            causes_total.update(kinds)
            differing.append((name, share, kinds, '', pairs))
        save_rows = compare_saves(saves, args.batch)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    header = ('form', 'files', 'LO reads', 'Word 6/95', 'both read', 'agree', '>=95% words', 'below', 'crash',
              '>limit', 'agree/compared')
    print('%-5s %6s %9s %9s %10s %6s %11s %6s %6s %6s  %s' % header)
    total = collections.Counter()

    def line(label, row):
        compared = row['lo'] - row['old']
        share = 100.0 * row['agree'] / compared if compared else 100.0
        print('%-5s %6d %9d %9d %10d %6d %11d %6d %6d %6d  %5.1f %%' % (
            label, row['files'], row['lo'], row['old'], row['both'], row['agree'], row['words95'], row['below'],
            row['crash'], row['over'], share))

    for kind, row in rows.items():
        if row['files']:
            total.update(row)
            line(kind, row)
    line('all', total)
    for kind in ORDER:
        if rows[kind]['files']:
            print('%s CPU: %.1f s in all, at most %.2f s (%s)' % (kind, cpu_total[kind], *cpu_max[kind]))
    if causes_total:
        print('causes (files): ' + ', '.join('%s %d' % item for item in sorted(causes_total.items())))
    for target in save_formats:
        row = save_rows[target]
        print('saved as %s: %d saved, %d read back by LibreOffice with the text it reads from the file, %d differ'
              % (target.upper(), row['saved'], row['same'], row['saved'] - row['same']))
    for line_text in save_rows['lines']:
        print(line_text)
    for entry in aside:
        print('ASIDE ' + entry)
    for entry in faults:
        print('FAULT ' + entry)
    for name, share, kinds, note, pairs in differing:
        if note:
            print('DIFF %s: %s' % (name, note))
            continue
        print('DIFF %s (%.1f %% of the words; %s)' % (name, 100 * share, ', '.join(kinds)))
        for c, t, o in (pairs if args.all else pairs[:1]):
            print('   [%s]\n   LO: %.200r\n  KTV: %.200r' % (c, t, o))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
