#!/usr/bin/env python3
"""Stand-in for the weighted maximum intensity projection script. Each --load
image is weighted before the pixel-wise maximum is taken: with --b2t the
weights rise linearly from 1/n for the first image to 1 for the last, with
--t2b they fall the same way. Without --load there is nothing to project and
the script reports incorrect arguments."""

import sys

import standin_common as common


def weighted_mip(args):
    if ("--b2t" in args) == ("--t2b" in args):
        raise common.StandinError(common.EXIT_ARGUMENTS, "give exactly one of --b2t and --t2b")
    loads = args["--load"]
    common.require_files(loads)
    count = len(loads)
    arguments = []
    for i, path in enumerate(loads):
        weight = (i + 1) / count if "--b2t" in args else (count - i) / count
        arguments += ["(", path, "-evaluate", "multiply", "%g" % weight, ")"]
    common.task_percentage(0.5, 1)
    common.convert(arguments + ["-evaluate-sequence", "max"], args["--save"][0])


if __name__ == "__main__":
    specs = {"--b2t": (0, 0, False), "--t2b": (0, 0, False), "--save=": (1, 1, True), "--load": (1, None, True)}
    sys.exit(common.run("weight_mip.py", specs, weighted_mip))
