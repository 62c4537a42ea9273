"""Units, the tree's root and a count in words, shared by every module of
the benchmark."""

import os

MIB = 1 << 20
GIB = 1 << 30
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def counted(number, noun):
    """'1 round', '3 rounds'."""
    return f"{number} {noun}" + ("" if number == 1 else "s")
