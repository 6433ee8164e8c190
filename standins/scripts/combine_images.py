#!/usr/bin/env python3
"""Stand-in for the channel averaging script: writes the pixel-wise mean of
the --load images to --save."""

import sys

import standin_common as common

if __name__ == "__main__":
    sys.exit(common.run("combine_images.py", {"--save=": (1, 1, True), "--load": (1, None, True)},
                        lambda args: common.merge_images(args, "mean")))
