#!/usr/bin/env python3
"""Stand-in for the histogram equalisation script: writes --load's image
equalised by ImageMagick to --save."""

import sys

import standin_common as common


def equalize(args):
    load = args["--load"][0]
    common.require_files([load])
    common.convert([load, "-equalize"], args["--save"][0])


if __name__ == "__main__":
    sys.exit(common.run("he.py", {"--save": (1, 1, True), "--load": (1, 1, True)}, equalize))
