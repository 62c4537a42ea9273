"""Units and the tree's root, shared by every module of the benchmark."""

import os

MIB = 1 << 20
GIB = 1 << 30
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
