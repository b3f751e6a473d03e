#!/usr/bin/env python3
"""A program's --help and its option tables in the READMEs list the same options and variables.

check_readme_options.py NAME MARKDOWN... -- COMMAND [ARGS...]

COMMAND --help is read as check_help_man.cmake reads it: an option is a
"-x"/"--name" at the start of an indented line (argparse's "-o FILE,
--output FILE" gives both), a variable an indented KESP... name followed by
a space. A table belongs to NAME when the line "<!-- options: NAME -->" or
"<!-- environment: NAME -->" comes before it; its first cells hold the
options (a bare `name` is "--name", as sim/README.md's settings table has
them) or the variables (KESPSIM_* is the family KESPSIM_) in backticks.
"""

import re
import subprocess
import sys
from pathlib import Path

OPTION = re.compile(r"(?<![\w-])(--?[a-zA-Z0-9][a-zA-Z0-9-]*)")
VARIABLE = re.compile(r"^\s+(KESP[A-Z0-9_]*)(\*|<[A-Z]+>)? ")


def help_lists(command):
    run = subprocess.run(command + ["--help"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        sys.exit(f"{' '.join(command)} --help ended with {run.returncode}")
    options, variables = set(), set()
    for line in run.stdout.splitlines():
        if re.match(r"^\s+-", line):
            options.update(OPTION.findall(re.split(r"\s{2,}", line.strip())[0]))
        else:
            variable = VARIABLE.match(line)
            if variable:
                variables.add(variable.group(1))
    return options, variables


def table_lists(name, texts):
    options, variables = set(), set()
    for text in texts:
        marked = None
        for line in text.splitlines():
            marker = re.match(r"<!-- (options|environment): (.+) -->\s*$", line)
            if marker:
                marked = marker.group(1) if marker.group(2) == name else None
                continue
            if marked and line.startswith("|"):
                first = line.split("|")[1]
                for token in re.findall(r"`([^`]+)`", first):
                    word = re.split(r"[ =]", token.strip())[0]
                    if marked == "options" and not word.startswith(("KESP", "|")):
                        options.add(word if word.startswith("-") else "--" + word)
                    elif marked == "environment" and word.startswith("KESP"):
                        variables.add(word.rstrip("*"))
            elif marked and line.strip() and not line.startswith("|"):
                marked = None
    return options, variables


def main(argv):
    if "--" not in argv:
        sys.exit(__doc__)
    split = argv.index("--")
    name, markdown, command = argv[1], argv[2:split], argv[split + 1:]
    texts = [Path(m).read_text() for m in markdown]
    help_options, help_variables = help_lists(command)
    table_options, table_variables = table_lists(name, texts)
    failed = False
    for kind, in_help, in_tables in (("options", help_options, table_options),
                                     ("variables", help_variables, table_variables)):
        if in_help != in_tables:
            failed = True
            print(f"{kind} of {name} --help and its README tables differ: only in --help: "
                  f"{sorted(in_help - in_tables)}; only in the tables: {sorted(in_tables - in_help)}")
        else:
            print(f"{kind}: {sorted(in_help)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
