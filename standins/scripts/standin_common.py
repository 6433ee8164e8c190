"""Shared frame of the image script stand-ins.

Reads flag groups (a flag followed by its values, each its own argument, or
"--flag=value" as one argument), prints progress lines in the form the
workbench reads, honours the fault variable VORL_STANDIN_FAULT and does the
image work through ImageMagick's convert program.
"""

import os
import re
import subprocess
import sys
import time

EXIT_ARGUMENTS = 1
EXIT_INPUT = 2
EXIT_OUTPUT = 3
EXIT_FAULT = 4


class StandinError(Exception):
    def __init__(self, code, text):
        super().__init__(text)
        self.code = code
        self.text = text


def tool_percentage(fraction):
    print("Tool Percentage: %g" % fraction, flush=True)


def task_percentage(step_fraction, tool_fraction_at_end):
    print("Task Percentage: %10.6f Total:%10.6f" % (step_fraction, tool_fraction_at_end), flush=True)


def apply_fault(program):
    """Acts on the VORL_STANDIN_FAULT entry "<program>:fail[:<code>]",
    "<program>:crash" or "<program>:hang", if there is one."""
    for entry in os.environ.get("VORL_STANDIN_FAULT", "").split(","):
        parts = entry.strip().split(":")
        if len(parts) < 2 or parts[0] != program:
            continue
        mode = parts[1]
        if mode == "fail":
            code = int(parts[2]) if len(parts) > 2 and parts[2].lstrip("-").isdigit() else EXIT_FAULT
            raise StandinError(code, "failing as VORL_STANDIN_FAULT asks")
        if mode == "crash":
            os.abort()
        if mode == "hang":
            tool_percentage(0)
            while True:
                time.sleep(1)
        raise StandinError(EXIT_ARGUMENTS, 'unknown fault mode "%s" in VORL_STANDIN_FAULT' % mode)


def parse(words, specs):
    """specs maps a flag (optionally written with its trailing "=") to
    (least values, most values or None, required). Returns flag -> values."""
    bare = {flag.rstrip("="): spec for flag, spec in specs.items()}
    groups = {}
    current = None
    for word in words:
        if word.rstrip("=") in bare:
            current = word.rstrip("=")
            groups[current] = []
            continue
        left, equals, right = word.partition("=")
        if equals and left in bare:
            current = left
            groups[current] = [right]
            continue
        if re.match(r"^--?[A-Za-z]", word):
            raise StandinError(EXIT_ARGUMENTS, "unknown flag %s" % word)
        if current is None:
            raise StandinError(EXIT_ARGUMENTS, "value %s does not follow a flag" % word)
        groups[current].append(word)

    for flag, (least, most, required) in bare.items():
        if flag not in groups:
            if required:
                raise StandinError(EXIT_ARGUMENTS, "missing flag %s" % flag)
            continue
        count = len(groups[flag])
        if count < least or (most is not None and count > most):
            raise StandinError(EXIT_ARGUMENTS, "flag %s takes %s to %s values, got %d"
                               % (flag, least, "any" if most is None else most, count))
    return groups


def require_files(paths):
    for path in paths:
        if not os.path.isfile(path):
            raise StandinError(EXIT_INPUT, "input file %s does not exist" % path)


def convert(arguments, output):
    """Runs convert with `arguments` and `output`, creating the output's
    directory first."""
    directory = os.path.dirname(output)
    if directory:
        os.makedirs(directory, exist_ok=True)
    result = subprocess.run(["convert", *arguments, output], capture_output=True, text=True)
    if result.returncode != 0:
        raise StandinError(EXIT_OUTPUT, "convert could not write %s: %s" % (output, result.stderr.strip()))


def merge_images(args, method):
    """--load images combined pixel by pixel with ImageMagick's sequence
    `method` ("mean", "max") into --save."""
    loads = args["--load"]
    require_files(loads)
    task_percentage(0.5, 1)
    convert([*loads, "-evaluate-sequence", method], args["--save"][0])


def run(program, specs, body):
    """The frame of every script: fault variable, arguments, progress 0 and 1
    around body(args), a StandinError turned into its exit code."""
    try:
        apply_fault(program)
        args = parse(sys.argv[1:], specs)
        tool_percentage(0)
        body(args)
        tool_percentage(1)
        return 0
    except StandinError as error:
        print("%s: %s" % (program, error.text), file=sys.stderr, flush=True)
        return error.code
    except OSError as error:
        print("%s: %s" % (program, error), file=sys.stderr, flush=True)
        return EXIT_OUTPUT
