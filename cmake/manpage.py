#!/usr/bin/env python3
"""One page source per program gives both its --help text and its manual page.

A page source (PROGRAM.man.txt beside the program's code):

    NAME program
    SECTION 1
    SUMMARY one line for the page's NAME section

    USAGE
    the --help text, verbatim, up to the next heading

    DESCRIPTION
    Paragraphs, separated by blank lines. Lines that begin with a blank are kept as they
    stand (a block of examples or a table).

A heading is a line of capital letters and blanks only. A program whose help text is put
together in its code (factoryhost, reader-emu) has no USAGE block: its page takes the
program's own --help output (--help-of PROGRAM) instead. Beside OUT.1 goes OUT.1.gz,
compressed as gzip -9n does (no name, no time stamp).

    manpage.py --source S --version V --man OUT.1 [--header OUT.h] [--help-of PROGRAM]
    manpage.py --source S --print-usage
"""

import argparse
import gzip
import re
import subprocess
import sys

HEADING = re.compile(r"^[A-Z][A-Z ]*[A-Z]$")
KEYS = ("NAME", "SECTION", "SUMMARY")


def parse(path):
    with open(path, encoding="utf-8") as source:
        lines = source.read().split("\n")
    fields = {}
    while lines and lines[0].split(" ", 1)[0] in KEYS:
        key, _, value = lines.pop(0).partition(" ")
        fields[key] = value.strip()
    for key in KEYS:
        if key not in fields:
            sys.exit(f"{path}: no {key} line")
    sections = []
    for line in lines:
        if HEADING.match(line):
            sections.append((line, []))
        elif sections:
            sections[-1][1].append(line)
        elif line.strip():
            sys.exit(f"{path}: text before the first heading: {line}")
    # Trailing blank lines belong to no section.
    for _, body in sections:
        while body and not body[-1].strip():
            body.pop()
    return fields, sections


def usage_of(sections):
    for heading, body in sections:
        if heading == "USAGE":
            return "\n".join(body) + "\n"
    return None


def roff_text(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def verbatim(lines):
    out = [".nf"]
    out += [roff_text(line) if line.strip() else ".sp" for line in lines]
    out.append(".fi")
    return out


def render_body(body):
    out = []
    block = []
    paragraph = []

    def flush():
        if paragraph:
            out.append(".PP")
            out.extend(roff_text(line.strip()) for line in paragraph)
            paragraph.clear()
        if block:
            out.extend([".PP"] + verbatim(block))
            block.clear()

    for line in body:
        if not line.strip():
            flush()
        elif line.startswith((" ", "\t")):
            if paragraph:
                flush()
            block.append(line.rstrip())
        else:
            if block:
                flush()
            paragraph.append(line)
    flush()
    return out


def man_page(fields, sections, version, usage):
    name = fields["NAME"]
    title = roff_text(name.upper())
    out = [
        f'.TH {title} {fields["SECTION"]} "" '
        f'"reader\\-toolset {version}" "Reader toolset"',
        ".SH NAME",
        f'{roff_text(name)} \\- {roff_text(fields["SUMMARY"])}',
        ".SH SYNOPSIS",
    ]
    out += verbatim(usage.rstrip("\n").split("\n"))
    for heading, body in sections:
        if heading == "USAGE":
            continue
        out.append(f".SH {heading}")
        out += render_body(body)
    return "\n".join(out) + "\n"


def c_string(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    return "\n".join(f'    "{line}\\n"' for line in escaped.rstrip("\n").split("\n"))


def help_header(fields, usage, version):
    name = fields["NAME"]
    return f"""// Generated from {name}.man.txt: edit that page source, not this file.
#pragma once

#include <cstdio>
#include <cstring>

namespace program_help {{

constexpr char kHelp[] =
{c_string(usage)};
constexpr char kVersion[] = "{name} (reader-toolset) {version}\\n";

// argv[1] "--help" or "-h" prints the help, "--version" the version, both on standard output,
// and gives the exit status 0; any other command line gives -1 and prints nothing.
inline int answer(int argc, char** argv) {{
    if (argc < 2) {{
        return -1;
    }}
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {{
        text = kHelp;
    }} else if (std::strcmp(argv[1], "--version") == 0) {{
        text = kVersion;
    }} else {{
        return -1;
    }}
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}}

}}  // namespace program_help
"""


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as old:
            if old.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--version")
    parser.add_argument("--man")
    parser.add_argument("--header")
    parser.add_argument("--help-of")
    parser.add_argument("--print-usage", action="store_true")
    args = parser.parse_args()
    fields, sections = parse(args.source)
    usage = usage_of(sections)
    if args.help_of:
        if usage is not None:
            sys.exit(f"{args.source}: a USAGE block and --help-of")
        usage = subprocess.run([args.help_of, "--help"], check=True, stdout=subprocess.PIPE,
                               encoding="utf-8").stdout
    if usage is None:
        sys.exit(f"{args.source}: no USAGE block")
    if args.print_usage:
        sys.stdout.write(usage)
        return
    if not args.version or not args.man:
        sys.exit("--version and --man are needed")
    page = man_page(fields, sections, args.version, usage)
    write_if_changed(args.man, page)
    with open(args.man + ".gz", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as out:
            out.write(page.encode("utf-8"))
    if args.header:
        write_if_changed(args.header, help_header(fields, usage, args.version))


if __name__ == "__main__":
    main()
