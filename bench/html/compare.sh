#!/usr/bin/env bash
# The HTML tokenizer and CSS parser beside reference tools, side by side:
# tokenizing a 20 MB page against `xmllint --html --noout` (target < 1.0) and
# parsing a 3,000-rule style sheet against python3-tinycss2's
# parse_stylesheet (target < 0.1); importing a 20 MB page of 100,000
# elements with 3,000 class and descendant rules against LibreOffice's HTML
# filter converting it to ODT (target < 0.3), and the same page without its
# rules (the rules may at most double the import).  Both sides are timed as whole processes;
# the style sheet also inside the processes (the parse alone, without the
# start-up of either program).
#   bench/html/compare.sh [BUILD_DIR]   (default build-release; a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
bench="$build/bench/html_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import os, random, sys
random.seed(1)
out = sys.argv[1]
words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
parts = ['<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Big</title></head><body>\n']
size, i = 0, 0
while size < 20 * 1024 * 1024:
    t = " ".join(random.choice(words) for _ in range(12))
    s = (f'<p class="c{i % 7}" style="margin-left:{i % 30}px">{t} <b>{words[i % 12]}</b> '
         f'<a href="/page{i}.html">link {i}</a><br/>\n{t}</p>\n')
    if i % 50 == 0:
        s += '<table border=1><tr><td>a</td><td>b &amp; c</td></tr></table>\n<!-- comment -->\n'
    parts.append(s)
    size += len(s)
    i += 1
parts.append("</body></html>\n")
open(os.path.join(out, "big.html"), "w").write("".join(parts))
rules = []
for i in range(3000):
    rules.append(f'div.section{i} p.note, #id{i} > li + li {{ color: #{random.randrange(1 << 24):06x}; '
                 f'margin: {i % 20}px 1em; font: italic bold 12pt/1.2 "Times New Roman", serif; '
                 f'border: 1px solid red; background: url(img{i}.png) no-repeat }}\n')
open(os.path.join(out, "big.css"), "w").write("".join(rules))
# 100,000 elements in 20 MB, with and without 3,000 class and descendant rules.
sheet = "".join(f"div.s{i} p.c{i % 7} b {{ color: #{random.randrange(1 << 24):06x} }} .k{i} {{ margin-left: 1em }}\n"
                for i in range(3000))
body = []
for i in range(20000):
    t = " ".join(random.choice(words) for _ in range(75))
    body.append(f'<div class="s{i % 3000}"><p class="c{i % 7} k{i % 3000}">{t} <b>{words[i % 12]}</b> '
                f'<i>{words[(i + 3) % 12]}</i> <span>{t}</span></p></div>\n')
for name, style in (("rules.html", f"<style>{sheet}</style>"), ("plain.html", "")):
    open(os.path.join(out, name), "w").write(
        f'<html><head><meta charset="utf-8">{style}</head><body>\n' + "".join(body) + "</body></html>\n")
PY

echo "tokenizing a $(du -m "$work/big.html" | cut -f1) MB page:"
"$here/../compare.sh" -n 5 "$bench --tokenize $work/big.html" "xmllint --html --noout $work/big.html"
echo "parsing a 3,000-rule style sheet:"
"$here/../compare.sh" -n 5 "$bench --css $work/big.css" \
  "/usr/bin/python3 -c \"import tinycss2; tinycss2.parse_stylesheet(open('$work/big.css').read())\""
ours_ms=$("$bench" --css "$work/big.css" | awk '{print $2}')
theirs_ms=$(/usr/bin/python3 -c "
import time, tinycss2
text = open('$work/big.css').read()
start = time.perf_counter()
tinycss2.parse_stylesheet(text)
print((time.perf_counter() - start) * 1000)")
awk -v a="$ours_ms" -v b="$theirs_ms" 'BEGIN { printf "in-process ours %.1f ms, tinycss2 %.1f ms, ratio %.3f\n", a, b, a / b }'
echo "importing a $(du -m "$work/rules.html" | cut -f1) MB page of 100,000 elements with 3,000 rules:"
"$here/../compare.sh" -n 3 "$bench --import $work/rules.html" \
  "soffice --headless -env:UserInstallation=file://$work/profile --infilter=\"HTML (StarWriter)\" --convert-to odt --outdir $work/out $work/rules.html"
with=$("$bench" --import "$work/rules.html" | awk '{print $2}')
without=$("$bench" --import "$work/plain.html" | awk '{print $2}')
awk -v a="$with" -v b="$without" 'BEGIN { printf "with rules %.1f ms, without %.1f ms, ratio %.2f\n", a, b, a / b }'
