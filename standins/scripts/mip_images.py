#!/usr/bin/env python3
"""Stand-in for the maximum intensity projection script: writes the
pixel-wise maximum of the --load images to --save."""

import sys

import standin_common as common

if __name__ == "__main__":
    sys.exit(common.run("mip_images.py", {"--save=": (1, 1, True), "--load": (1, None, True)},
                        lambda args: common.merge_images(args, "max")))
