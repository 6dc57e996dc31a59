#!/usr/bin/env python3
"""Checks the demo's page against the files the run left beside it.

    scripts/check-demo-page.py DEMO_DIR [PAGE]

PAGE is DEMO_DIR/index.html by default, or the page as a browser rendered it (the DOM that
`chromium --headless --dump-dom` prints, see scripts/screenshot-demo.sh). The page must open with
the summary table: one row per step log (stepNN.log) in order, each with its number, PASS or FAIL,
what was checked, the command, what was expected and what came, and a link to the step's section;
then one thumbnail per panel picture (stepNN.png), each opening the full picture; then one
section per step, each picture step showing its one picture. Exit 0 when all holds, 1 otherwise.
"""
import html.parser
import os
import re
import sys


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.order = []  # ids of the page's parts in document order
        self.rows = []  # the summary table's body rows: lists of (cell text, cell links)
        self.thumbs = []  # (link target, image source) in the pictures grid
        self.sections = {}  # step id -> image sources in it
        self.summary = ""
        self._in = []  # open elements of interest
        self._row = None
        self._cell = None
        self._section = None
        self._thumb_link = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if a.get("id") in ("summary", "steps", "pictures"):
            self.order.append(a["id"])
            self._in.append((tag, a["id"]))
        where = [name for _, name in self._in]
        if tag == "tr" and "steps" in where and "tbody" in where:
            self._row = []
        elif tag == "tbody" and "steps" in where:
            self._in.append((tag, "tbody"))
        elif tag == "td" and self._row is not None:
            self._cell = ["", []]
        elif tag == "a" and self._cell is not None:
            self._cell[1].append(a.get("href", ""))
        elif tag == "a" and "pictures" in where:
            self._thumb_link = a.get("href", "")
        elif tag == "img" and "pictures" in where:
            self.thumbs.append((self._thumb_link, a.get("src", "")))
        elif tag == "section" and a.get("id"):
            self._section = a["id"]
            self.order.append("section")
            self.sections[self._section] = []
        elif tag == "img" and self._section is not None:
            self.sections[self._section].append(a.get("src", ""))

    def handle_endtag(self, tag):
        if self._in and self._in[-1][0] == tag:
            self._in.pop()
        if tag == "td" and self._cell is not None:
            self._row.append((self._cell[0].strip(), self._cell[1]))
            self._cell = None
        elif tag == "tr" and self._row is not None:
            self.rows.append(self._row)
            self._row = None
        elif tag == "a":
            self._thumb_link = None
        elif tag == "section":
            self._section = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell[0] += data
        if self._in and self._in[-1][1] == "summary":
            self.summary += data


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    demo = sys.argv[1]
    page_path = sys.argv[2] if len(sys.argv) == 3 else os.path.join(demo, "index.html")
    page = Page()
    with open(page_path, encoding="utf-8") as f:
        page.feed(f.read())
    files = sorted(os.listdir(demo))
    logs = [f[:-4] for f in files if re.fullmatch(r"step\d\d\.log", f)]
    pictures = [f for f in files if re.fullmatch(r"step\d\d\.png", f)]
    problems = []

    if "steps" not in page.order:
        problems.append("no summary table (id steps)")
    elif page.order.index("steps") != 1 or page.order[0] != "summary":
        problems.append("the page does not open with the summary and the table of steps")
    if "pictures" in page.order and "section" in page.order:
        if page.order.index("pictures") > page.order.index("section"):
            problems.append("the pictures come after the steps' sections")
    if len(page.rows) != len(logs):
        problems.append(f"{len(page.rows)} rows in the table, {len(logs)} step logs")
    passed = 0
    for number, (row, log) in enumerate(zip(page.rows, logs), start=1):
        cells = [text for text, _ in row]
        if len(row) != 7:
            problems.append(f"row {number}: {len(row)} cells, not 7")
            continue
        if cells[0] != str(number):
            problems.append(f"row {number}: numbered {cells[0]!r}")
        if cells[1] not in ("PASS", "FAIL"):
            problems.append(f"row {number}: result {cells[1]!r}")
        passed += cells[1] == "PASS"
        for column, name in ((2, "what was checked"), (3, "command"), (4, "expected"), (5, "got")):
            if not cells[column]:
                problems.append(f"row {number}: no {name}")
        if row[6][1] != ["#" + log]:
            problems.append(f"row {number}: links {row[6][1]}, not to #{log}")
        if log not in page.sections:
            problems.append(f"row {number}: no section {log}")
    expected_summary = f"{passed} passed, {len(logs) - passed} failed."
    if expected_summary not in " ".join(page.summary.split()):
        problems.append(f"the summary does not say {expected_summary!r}")

    thumbs = [(link, src) for link, src in page.thumbs]
    if thumbs != [(p, p) for p in pictures]:
        problems.append(f"thumbnails {thumbs}, pictures {pictures}")
    for picture in pictures:
        shown = page.sections.get(picture[:-4], [])
        if shown != [picture]:
            problems.append(f"section {picture[:-4]} shows {shown}, not its one picture")

    for problem in problems:
        print(f"{page_path}: {problem}", file=sys.stderr)
    if not problems:
        print(f"{page_path}: {len(logs)} steps in the table, {len(pictures)} pictures")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
